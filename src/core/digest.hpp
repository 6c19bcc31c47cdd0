// SHA-256 digests as the records of this system write them: 64 lower-case hex digits.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::core {

// The SHA-256 digest of the bytes in lower-case hex. The digest cannot fail short of the
// process running out of memory, which ends the process: a record whose hash is missing
// could never be verified.
std::string sha256_hex(std::string_view bytes);

}  // namespace verided::core
