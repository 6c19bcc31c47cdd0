// Whole-second lease durations, as the lock tests write their time-to-live values.
#pragma once

#include <cstdint>

#include "infra/locks/distributed_lock.hpp"

namespace verided::infra::testing {

inline LeaseDuration secs(std::uint64_t n) { return {n, 0}; }

}  // namespace verided::infra::testing
