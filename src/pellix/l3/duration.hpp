// Duration: a span of time as whole seconds and nanoseconds. Its standard JSON form is
// {"secs":S,"nanos":N} (or [S, N]); some records write it as a number of seconds instead
// (read_optional_seconds). A plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/json/record.hpp"

namespace verided::pellix::l3 {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 .. 999,999,999

  static Duration from_secs(std::uint64_t s) { return {s, 0}; }
  // The seconds as a 64-bit float (the written form).
  double as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }
  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// The refusal text of a seconds value that is no Duration.
inline constexpr std::string_view kDurationRefusal =
    "duration seconds must be finite, non-negative and representable as a Duration (got {})";

// An optional duration as seconds: null is none; any JSON number is rounded to the nearest
// nanosecond (ties to even); negative, non-finite and 2^64-or-more values are refused with
// kDurationRefusal. For the record readers' with_reader.
bool read_optional_seconds(core::json::Reader& r, std::optional<Duration>& out);

}  // namespace verided::pellix::l3

namespace verided::core::json {

// {"secs":S,"nanos":N} or [S, N], both required; nanoseconds of a second or more carry
// into the seconds ("overflow deserializing Duration" past the 64-bit seconds).
template <>
struct FieldReader<pellix::l3::Duration> {
  static bool read(Reader& r, pellix::l3::Duration& out);
};

}  // namespace verided::core::json
