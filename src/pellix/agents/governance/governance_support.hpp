// What the planning layer's governance components share: their clock (UTC, nanosecond
// precision, read from the system clock at the moment of the operation) and the sharded-map
// key of an agent id (its 16 bytes).
#pragma once

#include <chrono>
#include <string>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::agents::governance {

inline core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

inline std::string agent_key(const core::Uuid& agent_id) {
  const auto& b = agent_id.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace verided::pellix::agents::governance
