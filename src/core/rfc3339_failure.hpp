// The refusals of the RFC 3339 reader (core/time.hpp) as kinds, each with its fixed reason
// text, for callers that report one of a closed set of reasons.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/time.hpp"

namespace verided::core {

// Why an RFC 3339 text was refused.
enum class Rfc3339Failure : std::uint8_t {
  OutOfRange,  // "input is out of range": a field, or the instant, beyond its range
  Impossible,  // "no possible date and time matching input"
  NotEnough,   // "input is not enough for unique date and time"
  Invalid,     // "input contains invalid characters"
  TooShort,    // "premature end of input"
  TooLong,     // "trailing input"
  BadFormat,   // "bad or unsupported format string"
};
std::string_view rfc3339_failure_text(Rfc3339Failure kind);

// parse_rfc3339 with the refusal as a kind: a text that ends before the date and time are
// complete is TooShort, and an instant beyond the years 0000 to 9999 is OutOfRange.
std::expected<UtcNanos, Rfc3339Failure> parse_rfc3339_kind(std::string_view text,
                                                          LeapSecond leap = LeapSecond::LastInstantOfMinute,
                                                          UtcDesignator utc = UtcDesignator::Letter);

}  // namespace verided::core
