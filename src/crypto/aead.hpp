// AES-256-GCM sealing and opening on OpenSSL 3: the ciphertext followed by its 16-byte tag.
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "crypto/crypto_error.hpp"

namespace verided::crypto {

// The key is 32 bytes and the nonce 12 (the caller checks). The error is Aead with the
// fixed text "AEAD operation failed", which names no detail.
Result<std::string, CryptoError> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                                std::string_view aad, std::string_view plaintext);
// The plaintext, or the same error when the tag does not verify; unauthenticated plaintext
// is never handed back.
Result<std::string, CryptoError> aes256gcm_open(std::string_view key, std::string_view nonce,
                                                std::string_view aad, std::string_view sealed);

}  // namespace verided::crypto
