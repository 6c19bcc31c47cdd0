// The workflow hash: 16 lower-case hex digits of SipHash-1-3 (zero key) over the workflow
// definition's JSON text followed by one 0xFF byte. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/workflow.hpp"

namespace verided::core::engine {

// SipHash with the given compression and finalisation round counts under the key (k0, k1).
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);
// SipHash-1-3 of the bytes under the key (k0, k1).
inline std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  return siphash(bytes, k0, k1, 1, 3);
}

std::string compute_workflow_hash(const Workflow& workflow);

}  // namespace verided::core::engine
