// SHA-256 digests and HMAC-SHA256 tags as the records of this system write them (64
// lower-case hex digits), the raw digests and HMAC tags beneath them. Pure; any thread.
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

// Equal length and equal bytes, the bytes compared in a time that does not depend on
// where they differ (secrets, tags, tokens). Texts of different lengths never match.
bool constant_time_equal(std::string_view a, std::string_view b);

enum class HmacHash { Sha1, Sha256, Sha384, Sha512 };
// The raw HMAC (RFC 2104) tag of the message under the key with the given hash. A key of
// any length is accepted; an empty key is a valid key.
std::string hmac(HmacHash hash, std::string_view key, std::string_view message);

// HMAC-SHA256 (RFC 2104) of the message under the key, in lower-case hex. A key longer than
// the hash's 64-byte block is first replaced by its digest, as HMAC prescribes.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace verided::core
