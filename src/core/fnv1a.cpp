/*
 * Renders half of a 64-bit hash as fixed-width hex.
 */
#include "core/fnv1a.hpp"

#include <array>

namespace verided::core {

std::string value_fingerprint(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  auto low = static_cast<std::uint32_t>(fnv1a64(text));
  std::string out(8, '0');
  // Fills from the right, lowest nibble first, so leading zeros stay: 0x2a gives "0000002a".
  for (int i = 7; i >= 0; --i, low >>= 4) out[static_cast<std::size_t>(i)] = kHex[low & 0xF];
  return out;
}

}  // namespace verided::core
