/*
 * Splits an instant into a UTC date and time of day, and writes two text forms of it. Both writers
 * start with date_text, let append_time_of_day add the time and fraction, then add their own
 * suffix. Only iso8601_z asks for signed years.
 */
#include "core/utc_time.hpp"

#include <fmt/format.h>

namespace verided::core {

namespace {

void append_time_of_day(std::string& out, const UtcTime& t) {
  std::uint32_t nanos = t.nanosecond;
  std::uint32_t second = t.second_of_day % 60;
  // The hour and minute still come from second_of_day: 86399 with 1'250'000'000 ns gives
  // 23:59:60.250.
  if (nanos >= 1'000'000'000u) {  // leap second
    nanos -= 1'000'000'000u;
    second = 60;
  }
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", t.second_of_day / 3600, t.second_of_day / 60 % 60,
                 second);
  if (nanos == 0) return;
  if (nanos % 1'000'000 == 0)
    fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0)
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
  else
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
}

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

UtcTime UtcTime::from(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  // Flooring, unlike truncation, puts an instant before 1970 into its own day: -1 ns becomes
  // 1969-12-31, second 86399, nanosecond 999999999.
  auto day = std::chrono::floor<std::chrono::days>(t);
  auto in_day = t - day;
  auto secs = std::chrono::floor<std::chrono::seconds>(in_day);
  return UtcTime{day, static_cast<std::uint32_t>(secs.count()), static_cast<std::uint32_t>((in_day - secs).count())};
}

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

}  // namespace verided::core
