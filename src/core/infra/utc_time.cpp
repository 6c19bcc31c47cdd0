/*
 * Renders clock readings and second counts as UTC texts; the time-point forms reduce to whole
 * seconds and leave the calendar work to utc_rfc3339_seconds.
 */
#include "core/infra/utc_time.hpp"

#include <fmt/format.h>

namespace verided::core {

std::string utc_rfc3339(std::chrono::system_clock::time_point at) {
  return utc_rfc3339_seconds(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

std::string utc_rfc3339_seconds(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const seconds secs(unix_seconds < 0 ? 0 : unix_seconds);
  const sys_days day = floor<days>(sys_seconds(secs));
  const year_month_day ymd(day);
  // The time of day is what remains after the whole days: 90061 seconds gives
  // 1970-01-02T01:01:01Z.
  const hh_mm_ss<seconds> tod(secs - day.time_since_epoch());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

std::string utc_now_rfc3339() { return utc_rfc3339(std::chrono::system_clock::now()); }

}  // namespace verided::core
