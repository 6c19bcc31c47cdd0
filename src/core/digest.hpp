// SHA-256 digests and HMAC-SHA256 tags as the records of this system write them: 64
// lower-case hex digits. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::core {

// The SHA-256 digest of the bytes in lower-case hex. The digest cannot fail short of the
// process running out of memory, which ends the process: a record whose hash is missing
// could never be verified.
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) of the message under the key, in lower-case hex. A key longer than
// the hash's 64-byte block is first replaced by its digest, as HMAC prescribes.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace verided::core
