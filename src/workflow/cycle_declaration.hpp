// CycleDeclaration: one declared cycle group of a workflow builder (its nodes, iteration and
// time limits, history window and termination condition), and TimeSpan, the unsigned
// seconds-plus-nanoseconds duration its time limits are given in. Plain values; safe to share
// read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workflow/termination.hpp"
#include "core/value.hpp"

namespace verided::workflow {

// A non-negative duration of whole seconds plus nanoseconds (below 10^9).
struct TimeSpan {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static TimeSpan from_nanos(std::uint64_t n) {
    return TimeSpan{n / 1'000'000'000u, static_cast<std::uint32_t>(n % 1'000'000'000u)};
  }
  // seconds * 10^9 + nanos, saturating at the largest 64-bit value.
  std::uint64_t to_nanos_saturating() const;

  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

struct CycleDeclaration {
  std::optional<core::SharedText> name;
  std::vector<std::string> node_ids;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::uint32_t> history_lookback;
  std::optional<TimeSpan> max_cycle_duration;
  std::optional<TimeSpan> max_iteration_duration;
  std::optional<TerminationCondition> termination;
};

}  // namespace verided::workflow
