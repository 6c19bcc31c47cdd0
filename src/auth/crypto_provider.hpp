// The process-wide JWT crypto provider slot and its start-up check. Every token signature
// and verification goes through the provider that holds the slot. The slot is empty until
// the first installation, then holds one provider for the life of the process; the
// system's own provider (OpenSSL) is installed lazily by the first token operation, or by
// `ensure_jwt_crypto_provider`, which also proves a provider installed by someone else
// with a sign-and-verify round trip. Installation is thread-safe and happens once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crypto/jws.hpp"
#include "core/result.hpp"

namespace verided::auth {

// What a provider offers: JWS signatures. A C++ exception escaping a provider counts as the
// provider failing on use ("panicking"); callers guard against it.
class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;

  struct Signed {
    crypto::jws::Alg alg;           // the algorithm the signer used
    std::string signature;  // raw JWS signature bytes
  };
  // Failures are the provider's description of what went wrong.
  virtual Result<Signed, std::string> sign(crypto::jws::Alg alg, crypto::jws::SignKey key, std::string_view message) const = 0;
  virtual Result<bool, std::string> verify(crypto::jws::Alg alg, crypto::jws::VerifyKey key, std::string_view message,
                                           std::string_view signature) const = 0;
};

struct CryptoProviderError {
  std::string text;
};

// The system's own provider.
std::shared_ptr<const CryptoProvider> system_crypto_provider();

// Whether the slot holds a provider.
bool crypto_provider_installed();

// The provider of the slot, installing the system's own when the slot is still empty
// (the lazy form used before every token operation; no probe).
const CryptoProvider& jwt_crypto_provider();

// The start-up check: installs the system's provider into an empty slot and succeeds; with
// the slot already held, writes a notice to standard error and proves the holder by
// signing and verifying a probe token. Once the slot is held every call takes the second
// path, so a server writes the notice on each router build after the first; the notice
// comes before the probe so that a provider that aborts the process leaves it visible.
Result<void, CryptoProviderError> ensure_jwt_crypto_provider();

// The text a server reports when it refuses to build because the check failed.
std::string crypto_provider_unusable_message(const CryptoProviderError& error);

}  // namespace verided::auth
