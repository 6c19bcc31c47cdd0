/*
 * Turns date-time texts into nanosecond UTC instants, walking each text once from left to right
 * and stopping at the first error. Both entry points put a cursor over the text and let
 * read_date_time consume the date, the time and the optional fraction. What follows is left to the
 * entry point, which either reads a zone or insists on the end of the text. The cursor position is
 * the only state they share, so the reads must follow the order of the text.
 */
#include "core/infra/rfc3339_parse.hpp"

#include <cstdint>

namespace verided::core {

namespace {

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  // `n` decimal digits; an error text when they are missing.
  std::expected<int, std::string> digits(std::size_t n) {
    // The unsigned subtraction relies on pos never passing the end; each advance therefore comes
    // after a check that the characters exist.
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

// Date and time up to the optional fraction, as a UTC-less local instant.
std::expected<UtcNanos, std::string> read_date_time(Cursor& in, bool allow_fraction, LeapSecond leap) {
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS", so a shorter text gets this error whatever it
  // contains.
  if (in.text.size() < 19) return std::unexpected(std::string("input is too short"));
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
  if (allow_fraction && !in.at_end() && in.text[in.pos] == '.') {
    ++in.pos;
    std::size_t count = 0;
    while (!in.at_end() && in.text[in.pos] >= '0' && in.text[in.pos] <= '9') {
      // Digits after the ninth are consumed but not added, which keeps nanos below one second and
      // free of overflow however long the fraction is.
      if (count < 9) nanos = nanos * 10 + (in.text[in.pos] - '0');
      ++count;
      ++in.pos;
    }
    if (count == 0) return std::unexpected(std::string("input contains invalid characters"));
    // Scales a short fraction to nanoseconds: ".25" leaves nanos 25 and count 2, and seven
    // multiplications make 250000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // Rejects days the month does not have, such as 30 February, before the date is converted.
  // Second 60 passes here, in any minute, and is resolved below.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60)
    return std::unexpected(std::string("input is out of range"));
  // 23:59:60.5 becomes 23:59:59.999999999 with LastInstantOfMinute, its fraction dropped. With
  // NextMinute the 60 seconds are simply added, giving 00:00:00.5 of the next day.
  const bool last_instant = *second == 60 && leap == LeapSecond::LastInstantOfMinute;
  const auto t = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                 std::chrono::seconds(last_instant ? 59 : *second) +
                 std::chrono::nanoseconds(last_instant ? 999'999'999 : nanos);
  return UtcNanos(t);
}

}  // namespace

std::expected<UtcNanos, std::string> parse_rfc3339(std::string_view text, LeapSecond leap) {
  Cursor in{text};
  auto local = read_date_time(in, true, leap);
  if (!local) return local;
  if (in.at_end()) return std::unexpected(std::string("premature end of input"));
  char zone = text[in.pos++];
  std::chrono::minutes offset{0};
  if (zone == 'Z' || zone == 'z') {
  } else if (zone == '+' || zone == '-') {
    auto oh = in.digits(2);
    if (!oh) return std::unexpected(oh.error());
    if (auto e = in.expect(':'); !e) return std::unexpected(e.error());
    auto om = in.digits(2);
    if (!om) return std::unexpected(om.error());
    if (*oh > 23 || *om > 59) return std::unexpected(std::string("input is out of range"));
    offset = std::chrono::minutes(*oh * 60 + *om);
    if (zone == '-') offset = -offset;
  } else {
    return std::unexpected(std::string("input contains invalid characters"));
  }
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));
  // The offset says how far local time is ahead of UTC, so it is subtracted: 10:30 at +02:00 is
  // 08:30 UTC.
  return *local - offset;
}

std::expected<UtcNanos, std::string> parse_naive_iso(std::string_view text, bool fraction) {
  Cursor in{text};
  // Narrows the separators read_date_time accepts to "T". Texts of ten characters or fewer skip
  // this test and fail there as too short.
  if (text.size() > 10 && text[10] != 'T') return std::unexpected(std::string("input contains invalid characters"));
  // With fraction false a "." stays unread and is reported below as trailing input.
  auto local = read_date_time(in, fraction, LeapSecond::LastInstantOfMinute);
  if (!local) return local;
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));
  return local;
}

}  // namespace verided::core
