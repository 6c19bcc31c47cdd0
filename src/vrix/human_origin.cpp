/*
 * Builds a human origin record from the caller's texts, stamped with the system clock's current
 * time in nanosecond ticks.
 */
#include "vrix/human_origin.hpp"

#include <chrono>

namespace verided::vrix {

HumanOrigin HumanOrigin::now(std::string identity, std::string role, std::optional<std::string> attestation) {
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return HumanOrigin{std::move(identity), std::move(role), std::move(attestation), at};
}

}  // namespace verided::vrix
