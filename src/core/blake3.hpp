// BLAKE3 (unkeyed hash mode, 32-byte output), portable C++ following the published
// specification: 1024-byte chunks of 64-byte blocks, seven-round compression, a binary
// tree of chaining values. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace verided::core {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string blake3_hex(std::string_view bytes);

}  // namespace verided::core
