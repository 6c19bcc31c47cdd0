// The one clock the governance components stamp their records with: UTC from the precise
// wall clock, in nanoseconds.
#pragma once

#include <chrono>

#include "core/time.hpp"

namespace verided::pellix::agents::detail {

inline core::UtcNanos governance_utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::pellix::agents::detail
