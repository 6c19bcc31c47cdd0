// HMAC (RFC 2104) tags over OpenSSL 3: the raw tag under SHA-1 or SHA-2, and the
// HMAC-SHA256 hex form that records and signed URLs carry. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::crypto {

enum class HmacHash { Sha1, Sha256, Sha384, Sha512 };

// The raw HMAC tag of the message under the key with the given hash. A key of any length
// is accepted; an empty key is a valid key.
std::string hmac(HmacHash hash, std::string_view key, std::string_view message);

// HMAC-SHA256 of the message under the key, in lower-case hex. A key longer than the hash's
// 64-byte block is first replaced by its digest, as HMAC prescribes.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace verided::crypto
