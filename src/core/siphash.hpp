// SipHash, the keyed 64-bit hash, with the round counts as parameters; SipHash-1-3 is the
// form the workflow hash and the identifier fingerprints use. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace verided::core {

// SipHash with the given compression and finalisation round counts under the key (k0, k1).
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);
// SipHash-1-3 of the bytes under the key (k0, k1).
inline std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  return siphash(bytes, k0, k1, 1, 3);
}

}  // namespace verided::core
