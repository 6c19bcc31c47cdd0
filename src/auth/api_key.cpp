/*
 * Hashes the accepted API keys once, when the configuration is made, and hashes a presented key
 * the same way, so that comparison runs over equal 32-byte digests whatever the keys' lengths.
 */
#include "auth/api_key.hpp"

#include <openssl/crypto.h>

#include "core/digest.hpp"

namespace verided::auth {

ApiKeyConfig ApiKeyConfig::make(std::span<const std::string> valid_keys) {
  ApiKeyConfig c;
  c.key_hashes.reserve(valid_keys.size());
  for (const std::string& key : valid_keys) c.key_hashes.push_back(core::sha256(key));
  return c;
}

bool ApiKeyConfig::validate(std::string_view candidate) const {
  const std::array<std::uint8_t, 32> digest = core::sha256(candidate);
  int matched = 0;
  // With no stored digests the loop never runs and every candidate is refused.
  for (const auto& stored : key_hashes) matched |= CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
  return matched != 0;
}

}  // namespace verided::auth
