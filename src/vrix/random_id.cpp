/*
 * Draws 16 bytes from the operating system's random source and shapes them into a UUID.
 */
#include "vrix/random_id.hpp"

#include <array>
#include <cstdint>

#include "crypto/random.hpp"

namespace verided::vrix {

Result<core::Uuid, VrixError> random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = crypto::os_random(bytes); !filled) {
    return unexpected(VrixError(errors::Internal{"could not retrieve random bytes for uuid: " + filled.error().message}));
  }
  // The version and variant bits replace random ones, leaving 122 random bits: 0xff becomes 0x4f
  // in byte 6 and 0xbf in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return core::Uuid(bytes);
}

}  // namespace verided::vrix
