// SHA-256 digests as the records of this system write them (64 lower-case hex digits) and
// the raw SHA-256 and SHA-512 digests beneath them. Keyed tags and comparisons of secrets
// live in the crypto component. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace verided::core {

// Two lower-case hex digits per byte, in order (the written form of every digest here).
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The SHA-256 digest of the bytes in lower-case hex. The digest cannot fail short of the
// process running out of memory, which ends the process: a record whose hash is missing
// could never be verified.
std::string sha256_hex(std::string_view bytes);

// The raw SHA-256 and SHA-512 digests of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 64> sha512(std::string_view bytes);

}  // namespace verided::core
