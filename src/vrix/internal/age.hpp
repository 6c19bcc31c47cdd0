// The age v1 file format with one passphrase (scrypt) recipient, on OpenSSL: a random file
// key wrapped by scrypt and ChaCha20-Poly1305, the header MAC (HMAC-SHA256 under an HKDF key),
// and the payload as ChaCha20-Poly1305 STREAM in 64 KiB chunks. Texts of errors never carry
// the pass phrase. Pure apart from the random source; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::vrix::age {

// The work factor written: 2^15 scrypt iterations.
inline constexpr int kScryptLogN = 15;
// The largest work factor a file may ask for when it is read.
inline constexpr int kMaxScryptLogN = 20;

Result<std::string, std::string> encrypt(std::string_view plaintext, std::string_view passphrase);
Result<std::string, std::string> decrypt(std::string_view file, std::string_view passphrase);

}  // namespace verided::vrix::age
