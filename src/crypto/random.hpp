// The operating system's random source (getrandom), for keys, salts, nonces and tokens.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "crypto/crypto_error.hpp"

namespace verided::crypto {

// Fills the buffer. Fails only when the kernel refuses, with RandomSource
// "random source failed: {reason}".
Result<void, CryptoError> os_random(std::span<std::uint8_t> out);
// `count` fresh random bytes.
Result<std::string, CryptoError> os_random_bytes(std::size_t count);

}  // namespace verided::crypto
