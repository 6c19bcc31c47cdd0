// JwtConfig: one JWT configuration (one algorithm and its keys) with which tokens are
// signed and verified: HMAC secrets, RSA and P-256 key pairs from PEM, and caller-supplied
// JSON Web Key Sets (JwkSet) with per-token key selection by "kid". Signing and verifying
// go through the process's crypto provider (crypto_provider.hpp). A configuration is
// immutable once built; its shared keys and key set are immutable too, so copies may sign
// and verify concurrently from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_error.hpp"
#include "crypto/jws.hpp"
#include "auth/jwt_claims.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::auth {

// Byte string that is overwritten with zeros when it is released or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { crypto::jws::wipe(other.bytes_); }
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { crypto::jws::wipe(bytes_); }

  std::string_view view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// One JSON Web Key (RFC 7517) of a key set, with the verifying key built from it when its
// parameters make one.
struct Jwk {
  std::string kty;  // "EC", "RSA", "oct" or "OKP"
  std::optional<std::string> use;
  std::optional<std::string> alg;
  std::optional<std::string> kid;
  std::optional<crypto::jws::Key> key;  // absent when the parameters do not make a key
};

class JwkSet {
 public:
  static constexpr std::size_t kMaxKeys = 64;

  // The "keys" of a JWKS document, in document order.
  static Result<JwkSet, AuthError> parse(std::string_view json);

  const std::vector<Jwk>& keys() const { return keys_; }
  // The verifying key for a token under the configured algorithm, by the token's "kid".
  Result<crypto::jws::Key, AuthError> select(std::string_view token, crypto::jws::Alg configured) const;

 private:
  std::vector<Jwk> keys_;
};

namespace jwks {
// Whether a key may verify tokens of the algorithm: its "use" absent or "sig" (checked
// first), its key type fitting the algorithm's family (EC for ECDSA, RSA for RSA), and an
// RSA modulus of at least 2048 bits.
Result<void, AuthError> check_key_use(const Jwk& key, crypto::jws::Alg alg);
}  // namespace jwks

struct JwtConfig {
  std::optional<std::uint64_t> max_age_secs;
  SecretBytes secret;
  std::vector<std::string> required_claims;
  std::optional<std::string> issuer;
  std::optional<std::vector<std::string>> audience;
  std::optional<crypto::jws::Key> verifying_key;
  std::optional<crypto::jws::Key> signing_key;
  std::shared_ptr<const JwkSet> jwks;
  std::uint64_t expiry_secs = 3600;
  std::uint64_t leeway_secs = 60;
  crypto::jws::Alg algorithm = crypto::jws::Alg::HS256;

  // An HS256 configuration from the secret's bytes; its length is checked on first use.
  static JwtConfig make(std::string_view secret);
  JwtConfig with_issuer(std::string issuer) &&;

  // Sign-and-verify configurations. The private PEM text is overwritten with zeros before
  // the call returns, on every path.
  static Result<JwtConfig, AuthError> from_ec_pem(std::string&& private_pem, std::string_view public_pem);
  static Result<JwtConfig, AuthError> from_rsa_pem(std::string&& private_pem, std::string_view public_pem);
  // Verify-only configurations.
  static Result<JwtConfig, AuthError> from_ec_public_pem(std::string_view public_pem);
  static Result<JwtConfig, AuthError> from_rsa_public_pem(std::string_view public_pem);
  static Result<JwtConfig, AuthError> from_jwks(std::string_view json, crypto::jws::Alg algorithm);

  // The configuration faults: an asymmetric one without a verifying key or key set, an
  // HMAC secret shorter than the algorithm's hash output (32, 48 or 64 bytes).
  Result<void, AuthError> check() const;
  // Signs the claims exactly as given (no "exp" or "iat" is added) under a header of
  // "typ" then "alg".
  Result<std::string, AuthError> create_token(const JwtClaims& claims) const;
  // Verifies in this order: the configuration check (before the token is looked at), the
  // key (by "kid" from the key set, else the static key or the secret), three segments, the
  // header's algorithm, the signature, the payload as JwtClaims, then the required claims,
  // the time claims with leeway_secs on each (crypto/jwt_rules.hpp: "exp" accepted up to
  // the leeway after it, "nbf" and "iat" refused while more than the leeway ahead), "iss"
  // when an issuer is set, "aud" when an audience is set (without one, any "aud" is
  // accepted), and last the maximum age against "iat".
  Result<JwtClaims, AuthError> validate_token(std::string_view token) const;
};

}  // namespace verided::auth
