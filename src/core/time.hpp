// Time in one place: UtcTime (a UTC date and time of day with nanoseconds, able to hold a
// leap second) with its RFC 3339 "+00:00" and ISO 8601 "Z" texts; the whole-second RFC 3339
// texts the engine and the stores write into their records; an injectable wall clock; and
// the RFC 3339 reader.
//
// Plain values and pure functions, safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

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

// "2024-01-02T03:04:05.000000000Z": always nine fraction digits, for texts that are
// signed and so must not vary with the value.
std::string iso8601_nanos_z(const UtcTime& t);

// ---- Record timestamps: whole seconds, suffix Z ("2024-05-01T12:00:00Z").
//
// Fractions are dropped. Instants before 1970 are written as 1970-01-01T00:00:00Z and
// instants after year 9999 as 9999-12-31T23:59:59Z, so that the texts keep their fixed
// width and compare in time order as bytes.

// The wall clock a store reads for "now". Stores take one so that tests can move time;
// the default reads the system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock system_wall_clock();

std::string utc_rfc3339(std::chrono::system_clock::time_point at);
std::string utc_rfc3339_seconds(std::int64_t unix_seconds);
std::string utc_now_rfc3339();
std::string utc_now_rfc3339(const WallClock& clock);
// Now plus / minus n whole seconds; the sum saturates and the result is clamped as above.
std::string utc_rfc3339_plus_secs(std::uint64_t secs);
std::string utc_rfc3339_plus_secs(const WallClock& clock, std::uint64_t secs);
std::string utc_rfc3339_minus_secs(std::uint64_t secs);
std::string utc_rfc3339_minus_secs(const WallClock& clock, std::uint64_t secs);

// ---- Reading RFC 3339 texts.

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// How a leap second (second 60), which the clock cannot hold, is read.
enum class LeapSecond {
  LastInstantOfMinute,  // hh:mm:60.f is hh:mm:59.999999999
  NextMinute,           // hh:mm:60.f is one second after hh:mm:59.f, in the next minute
};

// What becomes of a valid text naming an instant the nanosecond clock cannot hold (before
// 1677-09-21T00:12:43.145224192Z or after 2262-04-11T23:47:16.854775807Z).
enum class OutOfRange {
  Refuse,  // the error kInstantOutOfRange
  Clamp,   // the earliest or latest instant the clock holds: for the bounds of a range
};
inline constexpr std::string_view kInstantOutOfRange =
    "instant is outside the supported range 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z";

// Which offsets the reader takes besides a numeric one, and where they may stand.
enum class UtcDesignator {
  Letter,        // "Z" or "z", straight after the time
  LetterOrName,  // also "UTC" in any case, and white space before any offset, as texts written
                 // by people and other tools carry ("2025-01-31 12:00:00 UTC")
};

// Date, a separator "T", "t" or a blank, time with an optional fraction (up to nine digits
// are kept, further ones are dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm"
// (more with UtcDesignator::LetterOrName); nothing may follow the offset. The result is in
// UTC. Never wraps: see OutOfRange.
std::expected<UtcNanos, std::string> parse_rfc3339(std::string_view text,
                                                   LeapSecond leap = LeapSecond::LastInstantOfMinute,
                                                   OutOfRange out_of_range = OutOfRange::Refuse,
                                                   UtcDesignator utc = UtcDesignator::Letter);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction when `fraction` is true, without one when
// it is false; no offset; read as UTC.
std::expected<UtcNanos, std::string> parse_naive_iso(std::string_view text, bool fraction);

}  // namespace verided::core
