// SHA-256 digests as the records of this system write them (64 lower-case hex digits) and
// the raw SHA-256 and SHA-512 digests beneath them. Keyed tags and comparisons of secrets
// live in the crypto component. Pure; any thread.
#pragma once

#include <array>
#include <expected>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace verided::core {

// Two lower-case hex digits per byte, in order (the written form of every digest here).
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The reverse, either letter case. A text of odd length fails with "Odd number of digits"
// before any character is looked at; otherwise the first character that is no hex digit
// fails with "Invalid character 'g' at position 10" (its zero-based index).
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// The SHA-256 digest of the bytes in lower-case hex. The digest cannot fail short of the
// process running out of memory, which ends the process: a record whose hash is missing
// could never be verified.
std::string sha256_hex(std::string_view bytes);

// The raw SHA-256 and SHA-512 digests of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 64> sha512(std::string_view bytes);

}  // namespace verided::core
