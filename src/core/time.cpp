/*
 * Converts between nanosecond instants, calendar fields and RFC 3339 or ISO 8601 text. Instants
 * are computed in 128-bit integers, since the supported years don't fit 64-bit nanoseconds. For
 * output, an instant is split into day, second of day and nanoseconds, and the formatters print
 * those fields. For input, one cursor moves left to right through date, time, fraction and offset,
 * and the range check comes last, once the offset has been applied. A separate group of functions
 * prints whole seconds from a wall clock, held between 1970 and 9999. Parse failures travel as
 * fixed texts that parse_rfc3339_kind compares, so their wording must stay in step.
 */
#include "core/time.hpp"
#include "core/rfc3339_failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/saturating.hpp"

namespace verided::core {

namespace {

// Without all_nine, the fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing:
// 500'000'000 gives .500 and 1'500 gives .000001500.
void append_time_of_day(std::string& out, const UtcTime& t, bool all_nine = false) {
  std::uint32_t nanos = t.nanosecond;
  std::uint32_t second = t.second_of_day % 60;
  // A leap second is held as second 59 with a billion or more nanoseconds: 1'500'000'000 is
  // printed as second 60 with .500.
  if (nanos >= 1'000'000'000u) {  // leap second
    nanos -= 1'000'000'000u;
    second = 60;
  }
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", t.second_of_day / 3600, t.second_of_day / 60 % 60,
                 second);
  if (all_nine) {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
    return;
  }
  if (nanos == 0) return;
  if (nanos % 1'000'000 == 0)
    fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0)
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
  else
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
}

// With signed_years, a year outside 0 to 9999 gets an explicit sign and at least four digits, so
// 12345 becomes +12345 and -5 becomes -0005. The sign is formatted apart from the number so that
// it doesn't use up one of the four places.
std::string date_text(const UtcTime& t, bool signed_years) {
  std::chrono::year_month_day ymd(t.date);
  int year = static_cast<int>(ymd.year());
  std::string out;
  if (signed_years && (year < 0 || year > 9999))
    out = fmt::format("{}{:04}", year < 0 ? '-' : '+', year < 0 ? -year : year);
  else
    out = fmt::format("{:04}", year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()));
  return out;
}

}  // namespace

// Splits an instant into calendar day, second of the day and nanosecond. One nanosecond before the
// epoch becomes 1969-12-31, second 86'399, nanosecond 999'999'999.
UtcTime UtcTime::from(UtcNanos t) {
  constexpr __int128 kNanosPerSecond = 1'000'000'000;
  constexpr __int128 kSecondsPerDay = 86'400;
  // Clamping first keeps the day count within the calendar the fields can express; an instant
  // outside the bounds yields the nearest bound.
  const __int128 n = std::clamp(t.time_since_epoch().count().wide(), kFirstInstantNanos, kLastInstantNanos);
  __int128 secs = n / kNanosPerSecond;
  __int128 nanos = n % kNanosPerSecond;
  // Integer division truncates toward zero, so before the epoch the remainder is negative.
  // Borrowing one second turns that into a floor; the day split below needs the same step, and has
  // to follow this one because secs may just have changed.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  }
  __int128 days = secs / kSecondsPerDay;
  __int128 second_of_day = secs % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  return UtcTime{std::chrono::sys_days(std::chrono::days(static_cast<std::int64_t>(days))),
                 static_cast<std::uint32_t>(second_of_day), static_cast<std::uint32_t>(nanos)};
}

// Narrows to the 64-bit nanosecond clock, which spans roughly the years 1677 to 2262. The
// comparison happens in 128 bits before the cast, since a cast made first would already have lost
// the high bits. Instants outside the span become its nearest end; to_clock_nanos refuses them
// instead.
ClockNanos saturate_to_clock(UtcNanos t) {
  using std::chrono::nanoseconds;
  const __int128 n = t.time_since_epoch().count().wide();
  if (n < nanoseconds::min().count()) return ClockNanos(nanoseconds::min());
  if (n > nanoseconds::max().count()) return ClockNanos(nanoseconds::max());
  return ClockNanos(nanoseconds(static_cast<std::int64_t>(n)));
}

std::chrono::nanoseconds saturate_to_clock(WideNanos d) {
  using std::chrono::nanoseconds;
  const __int128 n = d.count().wide();
  if (n < nanoseconds::min().count()) return nanoseconds::min();
  if (n > nanoseconds::max().count()) return nanoseconds::max();
  return nanoseconds(static_cast<std::int64_t>(n));
}

std::optional<UtcNanos> add_within(UtcNanos t, WideNanos d) {
  // Instants lie within a few 1e20 and a span made from a 64-bit count of any unit up to
  // years stays below 1e36, far inside the 128-bit range: the sum itself cannot overflow.
  const __int128 n = t.time_since_epoch().count().wide() + d.count().wide();
  // Both bounds are themselves valid results; only a sum beyond them yields no value.
  if (n < kFirstInstantNanos || n > kLastInstantNanos) return std::nullopt;
  return UtcNanos(WideNanos(WideCount::of(n)));
}

// The counterpart of add_within for callers that want the nearest bound rather than no result.
UtcNanos add_clamped(UtcNanos t, WideNanos d) {
  const __int128 n = t.time_since_epoch().count().wide() + d.count().wide();
  return UtcNanos(WideNanos(WideCount::of(std::clamp(n, kFirstInstantNanos, kLastInstantNanos))));
}

// The remainder of a negative count is negative, so a second is added: -1 ns gives 999'999'999,
// the same nanosecond UtcTime::from reports.
std::uint32_t nanos_of_second(UtcNanos t) {
  const __int128 n = t.time_since_epoch().count().wide() % 1'000'000'000;
  return static_cast<std::uint32_t>(n < 0 ? n + 1'000'000'000 : n);
}

std::expected<ClockNanos, std::string> to_clock_nanos(UtcNanos t) {
  using std::chrono::nanoseconds;
  const __int128 n = t.time_since_epoch().count().wide();
  if (n < nanoseconds::min().count() || n > nanoseconds::max().count())
    return std::unexpected(std::string(kClockOutOfRange));
  return ClockNanos(nanoseconds(static_cast<std::int64_t>(n)));
}

// Rounds down rather than toward zero, so one nanosecond before the epoch belongs to second -1,
// not 0.
std::int64_t unix_seconds_of(UtcNanos t) {
  return static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

UtcNanos from_unix_seconds(std::int64_t secs) { return UtcNanos(std::chrono::seconds(secs)); }

std::string rfc3339_utc(const UtcTime& t) {
  std::string out = date_text(t, false);
  append_time_of_day(out, t);
  out += "+00:00";
  return out;
}

std::string iso8601_z(const UtcTime& t) {
  std::string out = date_text(t, true);
  append_time_of_day(out, t);
  out += 'Z';
  return out;
}

// The fraction is written with nine digits even when it is zero, so for years 0 to 9999 the texts
// have equal length.
std::string iso8601_nanos_z(const UtcTime& t) {
  std::string out = date_text(t, true);
  append_time_of_day(out, t, true);
  out += 'Z';
  return out;
}

namespace {

// 9999-12-31T23:59:59Z: the last instant a four-digit year can write.
constexpr std::int64_t kLastFourDigitSecond = 253402300799;

// Truncates toward zero: half a second before the epoch gives 0, where unix_seconds_of would give
// -1.
std::int64_t unix_secs_of(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  return duration_cast<seconds>(at.time_since_epoch()).count();
}

}  // namespace

// The returned function reads the clock on each call; no time is captured when it is made.
WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Clamps to the years 1970 to 9999, so the text is 20 characters long whatever the input, and
// comparing two results as text orders them by time.
std::string utc_rfc3339_seconds(std::int64_t unix_secs) {
  using namespace std::chrono;
  if (unix_secs < 0) unix_secs = 0;
  if (unix_secs > kLastFourDigitSecond) unix_secs = kLastFourDigitSecond;
  const sys_seconds at{seconds(unix_secs)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd(day);
  // Seconds since midnight; 45'296 splits into 12 hours, 34 minutes and 56 seconds.
  const auto sod = (at - day).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                     (sod / 60) % 60, sod % 60);
}

std::string utc_rfc3339(std::chrono::system_clock::time_point at) {
  return utc_rfc3339_seconds(unix_secs_of(at));
}

std::string utc_now_rfc3339() { return utc_rfc3339(std::chrono::system_clock::now()); }
std::string utc_now_rfc3339(const WallClock& clock) { return utc_rfc3339(clock()); }

std::string utc_rfc3339_plus_secs(const WallClock& clock, std::uint64_t secs) {
  // Each step saturates, so a huge secs can't wrap into the past: it narrows to the largest int64,
  // the sum stays there, and the formatter's clamp prints 9999-12-31T23:59:59Z.
  return utc_rfc3339_seconds(saturating_add(unix_secs_of(clock()), saturating_narrow<std::int64_t>(secs)));
}
std::string utc_rfc3339_plus_secs(std::uint64_t secs) {
  return utc_rfc3339_plus_secs(system_wall_clock(), secs);
}

std::string utc_rfc3339_minus_secs(const WallClock& clock, std::uint64_t secs) {
  // Going back further than the epoch yields the epoch itself.
  return utc_rfc3339_seconds(std::max<std::int64_t>(0, saturating_sub(unix_secs_of(clock()), saturating_narrow<std::int64_t>(secs))));
}
std::string utc_rfc3339_minus_secs(std::uint64_t secs) {
  return utc_rfc3339_minus_secs(system_wall_clock(), secs);
}


namespace {

// A reading position over text it doesn't own; the text must outlive the cursor. The position
// moves only past accepted characters and never beyond the end, which keeps the unsigned
// subtraction of pos from the size from wrapping. After a failed read it stays where it was.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  // `n` decimal digits; an error text when they are missing.
  std::expected<int, std::string> digits(std::size_t n) {
    if (text.size() - pos < n) return std::unexpected(std::string("premature end of input"));
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return std::unexpected(std::string("input contains invalid characters"));
      value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
  }
  std::expected<void, std::string> expect(char c) {
    if (at_end()) return std::unexpected(std::string("premature end of input"));
    if (text[pos] != c) return std::unexpected(std::string("input contains invalid characters"));
    ++pos;
    return {};
  }
};

// An instant as whole seconds and the nanoseconds within the second, as read, before it
// is checked against the years UtcNanos spans.
struct WideInstant {
  std::chrono::sys_seconds seconds;
  std::int64_t nanos = 0;
};

// The instant as nanoseconds since the epoch: refused when it lies outside the years
// 0000 to 9999, or, for a range bound, the nearest end (no instant lies beyond it).
std::expected<UtcNanos, std::string> to_utc_nanos(const WideInstant& t, OutOfRange out_of_range) {
  // Widened before multiplying: the end of year 9999 is about 2.5e20 nanoseconds, while an int64
  // ends near 9.2e18.
  const __int128 n = __int128{t.seconds.time_since_epoch().count()} * 1'000'000'000 + t.nanos;
  if (n >= kFirstInstantNanos && n <= kLastInstantNanos) return UtcNanos(WideNanos(WideCount::of(n)));
  if (out_of_range == OutOfRange::Clamp) return n < kFirstInstantNanos ? UtcNanos::min() : UtcNanos::max();
  return std::unexpected(std::string(kInstantOutOfRange));
}

// Date and time up to the optional fraction, as a UTC-less local instant.
// With `length_guard`, a text too short for a date and time is refused before any character
// is read; without it, reading stops at the first character that is wrong or missing.
std::expected<WideInstant, std::string> read_date_time(Cursor& in, bool allow_fraction, LeapSecond leap,
                                                       bool length_guard = true) {
  // 19 is the length of a date and time without fraction or offset, as in 2024-01-31T12:00:00.
  if (length_guard && in.text.size() < 19) return std::unexpected(std::string("input is too short"));
  auto year = in.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto e = in.expect('-'); !e) return std::unexpected(e.error());
  auto month = in.digits(2);
  if (!month) return std::unexpected(month.error());
  if (auto e = in.expect('-'); !e) return std::unexpected(e.error());
  auto day = in.digits(2);
  if (!day) return std::unexpected(day.error());
  if (in.at_end()) return std::unexpected(std::string("premature end of input"));
  char sep = in.text[in.pos];
  // Accepts T, t or a space; parse_naive_iso narrows this to T before it calls here.
  if (sep != 'T' && sep != 't' && sep != ' ') return std::unexpected(std::string("input contains invalid characters"));
  ++in.pos;
  auto hour = in.digits(2);
  if (!hour) return std::unexpected(hour.error());
  if (auto e = in.expect(':'); !e) return std::unexpected(e.error());
  auto minute = in.digits(2);
  if (!minute) return std::unexpected(minute.error());
  if (auto e = in.expect(':'); !e) return std::unexpected(e.error());
  auto second = in.digits(2);
  if (!second) return std::unexpected(second.error());
  std::int64_t nanos = 0;
  // When fractions aren't allowed the dot is left unread, and the caller's check for the end of
  // the text then reports trailing input.
  if (allow_fraction && !in.at_end() && in.text[in.pos] == '.') {
    ++in.pos;
    std::size_t count = 0;
    while (!in.at_end() && in.text[in.pos] >= '0' && in.text[in.pos] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      // Shorter fractions are scaled up below: ".5" reads as 5 and is multiplied by ten eight
      // times, giving 500'000'000.
      if (count < 9) nanos = nanos * 10 + (in.text[in.pos] - '0');
      ++count;
      ++in.pos;
    }
    if (count == 0) return std::unexpected(std::string("input contains invalid characters"));
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // The calendar check refuses dates such as February 30. Second 60 is accepted in any minute,
  // with no table of real leap seconds consulted.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60)
    return std::unexpected(std::string("input is out of range"));
  // Second 60 has two readings. As the last instant of the minute, 23:59:60.5 becomes
  // 23:59:59.999999999 and its own fraction is discarded. Otherwise the 60 seconds are simply
  // added, giving 00:00:00.5 of the next day.
  const bool last_instant = *second == 60 && leap == LeapSecond::LastInstantOfMinute;
  const std::chrono::sys_seconds at = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) +
                                      std::chrono::minutes(*minute) + std::chrono::seconds(last_instant ? 59 : *second);
  return WideInstant{at, last_instant ? 999'999'999 : nanos};
}

}  // namespace

namespace {

bool is_offset_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void skip_offset_blanks(Cursor& in) {
  while (!in.at_end() && is_offset_blank(in.text[in.pos])) ++in.pos;
}

// "UTC" in any letter case at the cursor, taken when it is there.
bool take_utc_name(Cursor& in) {
  // The cursor advances only on a full match, so after a false result the offset reader starts
  // from the same character.
  if (in.text.size() - in.pos < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    // Setting bit 0x20 turns an ASCII capital into its small letter; for u, t and c no character
    // other than the two cases of the letter matches.
    if ((in.text[in.pos + i] | 0x20) != "utc"[i]) return false;
  }
  in.pos += 3;
  return true;
}

// "Z", "z" or "+hh:mm" / "-hh:mm" at the cursor, as the offset east of UTC.
std::expected<std::chrono::minutes, std::string> read_zone_offset(Cursor& in) {
  if (in.at_end()) return std::unexpected(std::string("premature end of input"));
  const char zone = in.text[in.pos++];
  if (zone == 'Z' || zone == 'z') return std::chrono::minutes{0};
  // A numeric offset needs its sign, two hour digits, a colon and two minute digits; "+0200" fails
  // at the missing colon.
  if (zone != '+' && zone != '-') return std::unexpected(std::string("input contains invalid characters"));
  auto oh = in.digits(2);
  if (!oh) return std::unexpected(oh.error());
  if (auto e = in.expect(':'); !e) return std::unexpected(e.error());
  auto om = in.digits(2);
  if (!om) return std::unexpected(om.error());
  if (*oh > 23 || *om > 59) return std::unexpected(std::string("input is out of range"));
  const std::chrono::minutes offset(*oh * 60 + *om);
  return zone == '-' ? -offset : offset;
}

// Reads the local date and time, then the zone, requires the text to end there, and only then
// converts to UTC and checks the range.
std::expected<UtcNanos, std::string> read_rfc3339(std::string_view text, LeapSecond leap, OutOfRange out_of_range,
                                                  UtcDesignator utc, bool length_guard) {
  Cursor in{text};
  auto local = read_date_time(in, true, leap, length_guard);
  if (!local) return std::unexpected(std::move(local.error()));
  const bool relaxed = utc == UtcDesignator::LetterOrName;
  // Blanks are skipped only between the time and the zone. Any after the zone still count as
  // trailing input.
  if (relaxed) skip_offset_blanks(in);
  std::chrono::minutes offset{0};
  // The name is tried before the offset, because the offset reader would refuse its first letter.
  // When it is taken, offset keeps its initial zero.
  if (!(relaxed && take_utc_name(in))) {
    auto zone = read_zone_offset(in);
    if (!zone) return std::unexpected(std::move(zone.error()));
    offset = *zone;
  }
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));
  // The offset is east of UTC, so it is subtracted: 12:00+02:00 is 10:00 UTC. Checking the range
  // afterwards matters at the edges: 9999-12-31T23:30:00-01:00 has a valid local year but falls in
  // year 10000 in UTC, so it is refused or clamped.
  return to_utc_nanos(WideInstant{local->seconds - offset, local->nanos}, out_of_range);
}

}  // namespace

std::expected<UtcNanos, std::string> parse_rfc3339(std::string_view text, LeapSecond leap, OutOfRange out_of_range,
                                                   UtcDesignator utc) {
  return read_rfc3339(text, leap, out_of_range, utc, true);
}

std::string_view rfc3339_failure_text(Rfc3339Failure kind) {
  switch (kind) {
    case Rfc3339Failure::OutOfRange: return "input is out of range";
    case Rfc3339Failure::Impossible: return "no possible date and time matching input";
    case Rfc3339Failure::NotEnough: return "input is not enough for unique date and time";
    case Rfc3339Failure::Invalid: return "input contains invalid characters";
    case Rfc3339Failure::TooShort: return "premature end of input";
    case Rfc3339Failure::TooLong: return "trailing input";
    case Rfc3339Failure::BadFormat: return "bad or unsupported format string";
  }
  // Reached only for a value that names none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one isn't handled.
  return "bad or unsupported format string";
}

std::expected<UtcNanos, Rfc3339Failure> parse_rfc3339_kind(std::string_view text, LeapSecond leap,
                                                          UtcDesignator utc) {
  // Read left to right without the up-front length check, so that a short text with a wrong
  // character is reported for the character, as a reader that stops at it would.
  auto at = read_rfc3339(text, leap, OutOfRange::Refuse, utc, false);
  if (at) return *at;
  const std::string& why = at.error();
  // The kinds are recovered by comparing error texts. A message reworded in the readers above
  // without a matching change here would fall through to TooShort.
  if (why == kInstantOutOfRange || why == "input is out of range") return std::unexpected(Rfc3339Failure::OutOfRange);
  if (why == "input contains invalid characters") return std::unexpected(Rfc3339Failure::Invalid);
  if (why == "trailing input") return std::unexpected(Rfc3339Failure::TooLong);
  // What remains ("premature end of input") is a text that stops before it is complete.
  return std::unexpected(Rfc3339Failure::TooShort);
}

std::expected<UtcNanos, std::string> parse_naive_iso(std::string_view text, bool fraction) {
  Cursor in{text};
  // Index 10 is the place right after a ten-character date. Texts too short to have it are left to
  // the length check in read_date_time.
  if (text.size() > 10 && text[10] != 'T') return std::unexpected(std::string("input contains invalid characters"));
  auto local = read_date_time(in, fraction, LeapSecond::LastInstantOfMinute);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));
  // The local fields are taken as UTC, since no offset is read; a text that carries one has
  // already failed as trailing input.
  return to_utc_nanos(*local, OutOfRange::Refuse);
}

// The second parse runs only after the first has failed, and just to choose the message: a text
// that would be valid without an offset gets the hint to add one, any other keeps its original
// error. The naive instant itself is discarded.
std::expected<std::int64_t, std::string> unix_seconds_of_text(std::string_view text) {
  auto instant = parse_rfc3339(text);
  if (instant) return unix_seconds_of(*instant);
  if (parse_naive_iso(text, true))
    return std::unexpected(std::string(
        "a time without an offset names no one instant: give it with its offset (\"2024-01-31T12:00:00Z\"), "
        "or a datetime with tzinfo such as datetime.now(timezone.utc)"));
  return std::unexpected(std::move(instant.error()));
}

}  // namespace verided::core
