// UtcTime: a UTC date and time of day with nanoseconds, able to hold a leap second
// (nanoseconds of 1,000,000,000 or more mark second 60), and its two fixed texts: the
// RFC 3339 form with the offset "+00:00" that Python field getters return, and the ISO
// 8601 form ending in "Z" that the record text form uses.
//
// A plain value; the functions are pure and safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace verided::core {

struct UtcTime {
  std::chrono::sys_days date{};
  std::uint32_t second_of_day = 0;  // 0 .. 86399
  std::uint32_t nanosecond = 0;     // 0 .. 1999999999; from 1e9 on, a leap second

  static UtcTime from(std::chrono::sys_time<std::chrono::nanoseconds> t);
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// "2024-01-02T03:04:05.250+00:00": fraction of 3, 6 or 9 digits as the nanoseconds
// allow, none when they are zero.
std::string rfc3339_utc(const UtcTime& t);

// "2024-01-02T03:04:05.250Z", the same fraction rule; a year outside 0..9999 carries an
// explicit sign and at least four digits.
std::string iso8601_z(const UtcTime& t);

}  // namespace verided::core
