// Reading date-times written as RFC 3339 texts ("2026-01-15T10:30:00.25+02:00"), and the
// naive ISO form that Python's datetime.isoformat() gives for a datetime without a zone.
// Failures describe what is wrong with the text, never echo it.
//
// Pure functions, safe on any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace verided::core {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// How a leap second (second 60), which the clock cannot hold, is read.
enum class LeapSecond {
  LastInstantOfMinute,  // hh:mm:60.f is hh:mm:59.999999999
  NextMinute,           // hh:mm:60.f is one second after hh:mm:59.f, in the next minute
};

// Date, a separator "T", "t" or a blank, time with an optional fraction (up to nine digits
// are kept, further ones are dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm";
// the result is in UTC.
std::expected<UtcNanos, std::string> parse_rfc3339(std::string_view text,
                                                   LeapSecond leap = LeapSecond::LastInstantOfMinute);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction when `fraction` is true, without one when
// it is false; no offset; read as UTC.
std::expected<UtcNanos, std::string> parse_naive_iso(std::string_view text, bool fraction);

}  // namespace verided::core
