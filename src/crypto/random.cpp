/*
 * Fills buffers from the kernel's getrandom, looping until the last byte is written; the string
 * form allocates first and is then filled in place.
 */
#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace verided::crypto {

Result<void, CryptoError> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The call may deliver fewer bytes than asked for, so each round requests only the rest,
    // behind what is already filled.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      // A signal arrived before any byte was copied; `done` is unchanged and the same request is
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(
          CryptoError{CryptoError::Kind::RandomSource,
                      fmt::format("random source failed: {}", std::strerror(errno))});
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string, CryptoError> os_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  auto filled = os_random(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!filled) return std::unexpected(std::move(filled.error()));
  return bytes;
}

}  // namespace verided::crypto
