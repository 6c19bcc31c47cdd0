/*
 * Checks the exact text that instants, records, numbers and JSON values are rendered to, and how
 * time texts are parsed, refused and narrowed. Expected instants are built by the at helper from a
 * date, a second of the day and nanoseconds, then compared with converted clock times or turned
 * into text. Many time checks are round trips, from text to instant and back, at the edges of
 * years 0000 to 9999 and of the 64-bit nanosecond clock. The record_text checks compose small
 * renderers, whose results are strings that are passed on to the next one.
 */
#include "core/record_text.hpp"
#include "core/time.hpp"
#include "core/time_io.hpp"
#include "core/rfc3339_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core = verided::core;
namespace rt = verided::core::record_text;
using namespace std::chrono;

namespace {

// sec counts from midnight, not within the minute: 03:04:05 is 3 * 3600 + 4 * 60 + 5 = 11045.
// nanos may reach past 999'999'999 to express a leap second, as 86399 with 1'500'000'000 does for
// 23:59:60.500.
core::UtcTime at(int y, unsigned m, unsigned d, std::uint32_t sec, std::uint32_t nanos) {
  return core::UtcTime{sys_days(year(y) / month(m) / day(d)), sec, nanos};
}

}  // namespace

TEST(UtcTime, Rfc3339AlwaysEndsInTheZeroOffset) {
  // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that lose
  // nothing: 250'000'000 gives .250, 123'456'000 gives .123456, and 7 needs all nine.
  struct {
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2024-01-02T03:04:05+00:00"},
      {250'000'000, "2024-01-02T03:04:05.250+00:00"},
      {123'456'000, "2024-01-02T03:04:05.123456+00:00"},
      {7, "2024-01-02T03:04:05.000000007+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::rfc3339_utc(at(2024, 1, 2, 3 * 3600 + 4 * 60 + 5, c.nanos)), c.text);
  // A leap second shows as second 60 with the fraction beyond it.
  EXPECT_EQ(core::rfc3339_utc(at(2016, 12, 31, 86399, 1'500'000'000)), "2016-12-31T23:59:60.500+00:00");
  auto t = sys_days(year(2024) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(120);
  EXPECT_EQ(core::UtcTime::from(t), at(2024, 1, 2, 3 * 3600 + 4 * 60 + 5, 120'000'000));
  // An instant before 1970 must be split by rounding down, so the day is 1969-12-31 and the second
  // and nanoseconds stay positive; rounding toward zero would give a negative time of day.
  EXPECT_EQ(core::UtcTime::from(sys_days(year(1969) / 12 / 31) + hours(23) + nanoseconds(1)),
            at(1969, 12, 31, 23 * 3600, 1));
}

// The earliest instant lies 763.145224192 seconds into 1677-09-21. The start of that day cannot be
// held in the 64-bit count, so subtracting it in that type would overflow.
TEST(UtcTime, FromHoldsTheClocksWholeRange) {
  using Nanos = sys_time<nanoseconds>;
  // The first day and second of the clock begin before its earliest instant.
  EXPECT_EQ(core::UtcTime::from(Nanos::min()), at(1677, 9, 21, 12 * 60 + 43, 145'224'192));
  EXPECT_EQ(core::UtcTime::from(Nanos::max()), at(2262, 4, 11, 23 * 3600 + 47 * 60 + 16, 854'775'807));
  // Both edges and the neighbour of the lowest one must survive being written and parsed again, in
  // the +00:00 and in the Z spelling.
  for (const Nanos t : {Nanos::min(), Nanos::min() + nanoseconds(1), Nanos::max()}) {
    EXPECT_EQ(core::parse_rfc3339(core::rfc3339_utc(core::UtcTime::from(t))), t);
    EXPECT_EQ(core::parse_rfc3339(core::iso8601_z(core::UtcTime::from(t))), t);
  }
}

// Instants from 1970 to the last nanosecond of year 9999 read and are written back byte for
// byte, on either side of where a 64-bit nanosecond count ends.
TEST(UtcTime, FarInstantsReadAndWriteBackUnchanged) {
  // The texts ending in 854775807Z and 854775808Z are the last instant a 64-bit nanosecond count
  // holds and the first it does not. The list also has the first instant of year 0000.
  const char* texts[] = {
      "1970-01-01T00:00:00Z",
      "0000-01-01T00:00:00Z",
      "2262-04-11T23:47:16.854775807Z",
      "2262-04-11T23:47:16.854775808Z",
      "2262-04-11T23:47:17Z",
      "2999-01-01T00:00:00Z",
      "9999-12-31T23:59:59Z",
      "9999-12-31T23:59:59.999999999Z",
  };
  for (const char* text : texts) {
    auto t = core::parse_rfc3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error();
    EXPECT_EQ(core::iso8601_z(core::UtcTime::from(*t)), text);
    std::string plus = text;
    // rfc3339_utc differs from iso8601_z only in how it writes the zero offset, so swapping the
    // final Z gives its expected text.
    plus.replace(plus.size() - 1, 1, "+00:00");
    EXPECT_EQ(core::rfc3339_utc(core::UtcTime::from(*t)), plus);
    // The variant that reports a failure kind must accept the same texts and give the same
    // instant.
    EXPECT_EQ(core::parse_rfc3339_kind(text), *t) << text;
  }
  // The limits of UtcNanos are the ends of years 0000 to 9999, not the largest numbers its
  // representation could hold.
  EXPECT_EQ(*core::parse_rfc3339("9999-12-31T23:59:59.999999999Z"), core::UtcNanos::max());
  EXPECT_EQ(*core::parse_rfc3339("0000-01-01T00:00:00Z"), core::UtcNanos::min());
  EXPECT_EQ(core::iso8601_nanos_z(core::UtcTime::from(*core::parse_rfc3339("2999-01-01T00:00:00Z"))),
            "2999-01-01T00:00:00.000000000Z");
  // The half second is dropped, so converting the seconds back below gives 23:59:59 without a
  // fraction.
  EXPECT_EQ(core::unix_seconds_of(*core::parse_rfc3339("9999-12-31T23:59:59.5Z")), 253402300799);
  EXPECT_EQ(core::from_unix_seconds(253402300799), *core::parse_rfc3339("9999-12-31T23:59:59Z"));
  // The instant is 0.75 seconds before the epoch, but the nanoseconds count from the start of its
  // second, giving 250'000'000 and not a negative number.
  EXPECT_EQ(core::nanos_of_second(*core::parse_rfc3339("1969-12-31T23:59:59.25Z")), 250'000'000u);
  // Beyond year 9999 (or before year 0) once the offset is taken off: refused, or the
  // nearest end for the bound of a range.
  for (const char* beyond : {"9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00+00:01"}) {
    auto t = core::parse_rfc3339(beyond);
    ASSERT_FALSE(t) << beyond;
    EXPECT_EQ(t.error(), core::kInstantOutOfRange);
    EXPECT_EQ(core::parse_rfc3339_kind(beyond).error(), core::Rfc3339Failure::OutOfRange);
  }
  // Without its offset this text means 10000-01-01T00:00:59Z. The same text is refused by the
  // default call above; Clamp turns it into the last instant instead.
  EXPECT_EQ(core::parse_rfc3339("9999-12-31T23:59:59-00:01", core::LeapSecond::LastInstantOfMinute,
                                core::OutOfRange::Clamp),
            core::UtcNanos::max());
  EXPECT_FALSE(core::parse_rfc3339("10000-01-01T00:00:00Z"));
  EXPECT_EQ(core::parse_naive_iso("9999-12-31T23:59:59.999999999", true), core::UtcNanos::max());
}

// The way back to the 64-bit clock is refused or saturates beyond its range, never wraps.
TEST(UtcTime, NarrowingToTheClockNeverWraps) {
  using Nanos = sys_time<nanoseconds>;
  // Widened before the tests add or subtract one nanosecond: Nanos::max() + nanoseconds(1) in the
  // 64-bit type would be signed overflow.
  const core::UtcNanos last = Nanos::max();
  const core::UtcNanos first = Nanos::min();
  const core::UtcNanos far = *core::parse_rfc3339("2999-01-01T00:00:00Z");
  EXPECT_EQ(core::to_clock_nanos(last), Nanos::max());
  EXPECT_EQ(core::to_clock_nanos(first), Nanos::min());
  // Exactly one nanosecond beyond either end is already an error, while the ends themselves
  // convert.
  EXPECT_EQ(core::to_clock_nanos(last + nanoseconds(1)).error(), core::kClockOutOfRange);
  EXPECT_EQ(core::to_clock_nanos(first - nanoseconds(1)).error(), core::kClockOutOfRange);
  EXPECT_EQ(core::saturate_to_clock(far), Nanos::max());
  EXPECT_EQ(core::saturate_to_clock(core::UtcNanos::min()), Nanos::min());
  // Differences saturate as well: from 1970 to 2999 is 1029 years, and 64 bits of nanoseconds hold
  // about 292.
  EXPECT_EQ(core::saturate_to_clock(far - Nanos{}), nanoseconds::max());
  EXPECT_EQ(core::saturate_to_clock(Nanos{} - far), nanoseconds::min());
  EXPECT_EQ(core::saturate_to_clock(core::WideNanos(seconds(3))), seconds(3));
  // Sums stay within years 0000 to 9999.
  EXPECT_EQ(core::add_within(core::UtcNanos::max(), nanoseconds(1)), std::nullopt);
  EXPECT_EQ(core::add_within(core::UtcNanos::max(), nanoseconds(-1)), core::UtcNanos::max() - nanoseconds(1));
  // So many hours would overflow when converted to 64-bit nanoseconds; the sum must be reported as
  // out of range, not wrapped to a plausible date.
  EXPECT_EQ(core::add_within(core::UtcNanos{}, hours(std::numeric_limits<std::int64_t>::max())), std::nullopt);
  EXPECT_EQ(core::add_clamped(far, hours(std::numeric_limits<std::int64_t>::max())), core::UtcNanos::max());
  // The sign of the addend picks the end: a huge negative one gives the minimum, a huge positive
  // one the maximum.
  EXPECT_EQ(core::add_clamped(far, hours(std::numeric_limits<std::int64_t>::min())), core::UtcNanos::min());
  EXPECT_EQ(core::iso8601_z(core::UtcTime::from(core::add_clamped(far, hours(1)))), "2999-01-01T01:00:00Z");
  // Comparing with the system clock's time widens it, so "never" is later than now.
  EXPECT_LT(system_clock::now(), core::UtcNanos::max());
  // The difference must be computed in the wide type. It exceeds the 292 years of
  // nanoseconds::max() as long as the clock reads earlier than about the year 2706.
  EXPECT_GT(far - system_clock::now(), core::WideNanos(nanoseconds::max()));
}

// A user's time as text: the instant of a text with its offset, floored to whole seconds;
// a date and time without one refused for naming no one instant.
TEST(UtcTime, SecondsOfAUsersTimeText) {
  // 21:00 at +09:00 is 12:00 in UTC, hence the same count as the row above it. Half a second
  // before the epoch gives -1, because the count is floored and not cut toward zero.
  const std::pair<std::string_view, std::int64_t> read[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-31T12:00:00+00:00", 1706702400},
      {"2024-01-31T21:00:00+09:00", 1706702400},
      {"2024-01-31T12:00:00.999999Z", 1706702400},
      {"1969-12-31T23:59:59.5Z", -1},
  };
  for (const auto& [text, seconds] : read) EXPECT_EQ(core::unix_seconds_of_text(text), seconds) << text;
  for (std::string_view naive : {"2024-01-31T12:00:00", "2024-01-31T12:00:00.250000"}) {
    auto refused = core::unix_seconds_of_text(naive);
    ASSERT_FALSE(refused) << naive;
    EXPECT_NE(refused.error().find("without an offset"), std::string::npos) << refused.error();
  }
  // These are refused too, but the message must not blame a missing offset, since they are not a
  // date and time to begin with.
  for (std::string_view other : {"2024-01-31", "yesterday", ""}) {
    auto refused = core::unix_seconds_of_text(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().find("without an offset"), std::string::npos) << refused.error();
  }
}

TEST(RecordText, Timestamps) {
  EXPECT_EQ(rt::timestamp(at(2024, 1, 2, 5, 120'000'000)), "2024-01-02T00:00:05.120Z");
  // 1'500 nanoseconds is not a whole number of microseconds, so the fraction takes nine digits.
  EXPECT_EQ(rt::timestamp(at(2024, 1, 2, 5, 1'500)), "2024-01-02T00:00:05.000001500Z");
  EXPECT_EQ(rt::timestamp(at(2024, 1, 2, 59, 0)), "2024-01-02T00:00:59Z");
  // A year past 9999 gets a plus sign and keeps its five digits; a negative year is padded to four
  // digits after the minus.
  EXPECT_EQ(rt::timestamp(at(10000, 1, 1, 0, 0)), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(rt::timestamp(at(-1, 1, 1, 0, 0)), "-0001-01-01T00:00:00Z");
}

TEST(RecordText, RecordsWrappersAndContainersNest) {
  // Field values are inserted as already rendered text, so the plain "None" prints like the result
  // of rt::optional(std::nullopt). A string that should appear in quotes has to go through
  // rt::text first.
  EXPECT_EQ(rt::Record("TimeWindow").field("not_before", rt::optional(std::nullopt)).field("not_after", "None").finish(),
            "TimeWindow { not_before: None, not_after: None }");
  // A record without fields prints its bare name, with no braces.
  EXPECT_EQ(rt::Record("Empty").finish(), "Empty");
  EXPECT_EQ(rt::Tuple("AgentId").item(rt::text("agent-7")).finish(), "AgentId(\"agent-7\")");
  EXPECT_EQ(rt::Record("Rejected").field("reason", rt::text("late")).finish(), "Rejected { reason: \"late\" }");
  EXPECT_EQ(rt::optional(rt::text("x")), "Some(\"x\")");
  EXPECT_EQ(rt::sequence(std::vector<std::string>{}), "[]");
  EXPECT_EQ(rt::set(std::vector<std::string>{}), "{}");
  // Keys and values are rendered by the caller, and map adds only the braces, colons and commas.
  EXPECT_EQ(rt::map(std::vector<std::pair<std::string, std::string>>{{rt::text("k"), rt::integer(-3)}}), "{\"k\": -3}");
  std::array<std::uint8_t, 3> b{18, 0, 255};
  EXPECT_EQ(rt::bytes(b), "[18, 0, 255]");
  // Checks that a longer array is printed in full: 32 elements need 31 commas.
  std::array<std::uint8_t, 32> digest{};
  const std::string digest_text = rt::bytes(digest);
  EXPECT_EQ(std::count(digest_text.begin(), digest_text.end(), ','), 31);
  // The 16 bytes are grouped 4-2-2-2-6 in lower-case hex, and each byte takes two digits, so 1 is
  // written as 01.
  std::array<std::uint8_t, 16> id{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(rt::uuid(id), "12345678-9abc-def0-0102-030405060708");
  EXPECT_EQ(rt::boolean(true), "true");
}

TEST(RecordText, TextsFloatsAndDurations) {
  // The input is three characters, a quote, a backslash and a newline, and each becomes a
  // two-character escape between the outer quotes.
  EXPECT_EQ(rt::text("\"\\\n"), "\"\\\"\\\\\\n\"");
  // A control character without a short escape is written as its hex code in braces, without
  // leading zeros.
  EXPECT_EQ(rt::text("\x07"), "\"\\u{7}\"");
  // Text beyond ASCII passes through as its UTF-8 bytes, and single quotes are not escaped.
  EXPECT_EQ(rt::text("caf\xc3\xa9 'q'"), "\"caf\xc3\xa9 'q'\"");
  // The pairs sit on both sides of each switch in notation: plain decimals from 0.0001 up to just
  // below 1e16, exponents outside that. Whole numbers keep a .0, and negative zero keeps its sign.
  const std::pair<double, const char*> floats[] = {{1.0, "1.0"},       {1e16, "1e16"},   {9999999999999998.0, "9999999999999998.0"},
                                                   {0.0001, "0.0001"}, {0.00001, "1e-5"}, {-0.0, "-0.0"}};
  for (auto [x, text] : floats) EXPECT_EQ(rt::floating(x), text);
  // The arguments are seconds and nanoseconds. The unit is the largest of s, ms, µs and ns with a
  // whole part, so 90 seconds are not turned into minutes, and trailing zeros of the fraction are
  // dropped.
  EXPECT_EQ(rt::duration(90, 0), "90s");
  EXPECT_EQ(rt::duration(1, 500'000'000), "1.5s");
  EXPECT_EQ(rt::duration(0, 250'000'000), "250ms");
  // The two escaped bytes are the UTF-8 form of the micro sign; the s after them is no hex digit,
  // so it ends the escape.
  EXPECT_EQ(rt::duration(0, 1'000), "1\xc2\xb5s");
  EXPECT_EQ(rt::duration(0, 0), "0ns");
}

TEST(RecordText, JsonValues) {
  // The members are given as b then a, and the expected text lists a first.
  core::json::Json doc = core::json::JsonObject::from_members(
      {{"b", core::json::Json(1)}, {"a", core::json::Json(true)}});
  EXPECT_EQ(rt::json(doc), "Object {\"a\": Bool(true), \"b\": Number(1)}");
  core::json::Json nested = core::json::JsonObject{{"a", core::json::Json::Array{core::json::Json(1), core::json::Json()}}};
  EXPECT_EQ(rt::json(nested), "Object {\"a\": Array [Number(1), Null]}");
  EXPECT_EQ(rt::json(core::json::Json(0.5)), "Number(0.5)");
  // The largest unsigned 64-bit value must print all its digits, without passing through a double.
  EXPECT_EQ(rt::json(core::json::Json(std::uint64_t(18446744073709551615ull))), "Number(18446744073709551615)");
  EXPECT_EQ(rt::json(core::json::Json(std::string("x"))), "String(\"x\")");
}

TEST(Rfc3339Failure, EveryRefusalIsOneKind) {
  using F = core::Rfc3339Failure;
  // The kind depends on what stops the parser first. A text that is right as far as it goes is
  // TooShort, one with a wrong character is Invalid, and a complete one with a surplus is TooLong.
  // OutOfRange covers well-formed texts with an impossible part, such as April 31 or an offset of
  // 24 hours, and an instant that its offset moves to a minute before year 0000.
  const std::pair<const char*, F> cases[] = {
      {"2026-01-01", F::TooShort},
      {"2026-01-01T00:00", F::TooShort},
      {"2026-01-01T00:00:00", F::TooShort},
      {"2026-01-01T00:00:00+01", F::TooShort},
      {"2026-01-01T00:00:00Z ", F::TooLong},
      {"2026-01-01T00:00:00.Z", F::Invalid},
      {"2026-01-01_00:00:00Z", F::Invalid},
      // A short text is judged at its first wrong character, not by its length.
      {"not-a-time", F::Invalid},
      {"2026/01", F::Invalid},
      {"", F::TooShort},
      {"yesterday", F::Invalid},
      {"2026-01-0x", F::Invalid},
      {"2030", F::TooShort},
      {"2026-01-01 00:0", F::TooShort},
      {"2026-01-01T00:00:00+24:00", F::OutOfRange},
      {"2026-04-31T00:00:00Z", F::OutOfRange},
      {"0000-01-01T00:00:00+00:01", F::OutOfRange},
  };
  for (const auto& [text, kind] : cases) {
    auto at = core::parse_rfc3339_kind(text);
    ASSERT_FALSE(at) << text;
    EXPECT_EQ(at.error(), kind) << text;
  }
  // One text that combines the accepted variations: a lower-case t, a one-digit fraction and a
  // negative offset with minutes.
  EXPECT_TRUE(core::parse_rfc3339_kind("2026-01-01t00:00:00.5-02:30"));
  EXPECT_EQ(core::rfc3339_failure_text(F::OutOfRange), "input is out of range");
  // Impossible, NotEnough and BadFormat do not occur in the table above; only their texts are
  // checked here.
  EXPECT_EQ(core::rfc3339_failure_text(F::Impossible), "no possible date and time matching input");
  EXPECT_EQ(core::rfc3339_failure_text(F::NotEnough), "input is not enough for unique date and time");
  EXPECT_EQ(core::rfc3339_failure_text(F::Invalid), "input contains invalid characters");
  EXPECT_EQ(core::rfc3339_failure_text(F::TooShort), "premature end of input");
  EXPECT_EQ(core::rfc3339_failure_text(F::TooLong), "trailing input");
  EXPECT_EQ(core::rfc3339_failure_text(F::BadFormat), "bad or unsupported format string");
}
