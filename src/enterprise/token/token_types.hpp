// The records of the token manager: its configuration, the claims a holder is issued, an
// issued token as stored, the per-call issue options and the outcome of a validation.
// Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"
#include "crypto/jws.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::token {

// Tokens carry far expiries ("exp" up to 9999-12-31).
using Instant = core::UtcNanos;

enum class Algorithm : std::uint8_t { HS256, RS256, ES256 };
std::string_view algorithm_name(Algorithm alg);
std::optional<Algorithm> parse_algorithm(std::string_view name);

// What `refresh` does: extend the same token, or revoke it and issue a new one.
enum class RotationPolicy : std::uint8_t { None, OnRefresh };
std::string_view rotation_policy_text(RotationPolicy policy);  // "none", "on_refresh"
std::optional<RotationPolicy> parse_rotation_policy(std::string_view text);

enum class TokenType : std::uint8_t { Jwt, Opaque, ApiKey };
std::string_view token_type_text(TokenType type);  // "jwt", "opaque", "api_key"
std::optional<TokenType> parse_token_type(std::string_view text);

// Whether HS256 may sign and verify with a secret of this length: the shared rule of
// crypto/jwt_rules.hpp, at least the 32 bytes of a SHA-256 output.
bool hs256_secret_long_enough(std::size_t length);
// "HS256 requires a secret of at least 32 bytes (the size of its SHA-256 output), got N".
std::string hs256_short_secret_refusal(std::size_t length);

struct TokenConfig {
  auth::SecretBytes secret;
  Algorithm algorithm = Algorithm::HS256;
  std::string api_key_prefix = "verided_";
  std::optional<std::string> issuer;
  std::int64_t default_ttl_secs = 3600;
  std::int64_t refresh_ttl_secs = 7200;
  RotationPolicy rotation_policy = RotationPolicy::None;
  // RS256/ES256 only; shared read-only by every copy.
  std::optional<crypto::jws::Key> verifying_key;
  std::optional<crypto::jws::Key> signing_key;
  std::shared_ptr<const auth::JwkSet> jwks;

  // An HS256 configuration. A key shorter than the hash output (RFC 7518, 3.2) can be
  // guessed offline from any one token, so it is refused with the Token error of
  // `hs256_short_secret_refusal`.
  static Result<TokenConfig, EnterpriseError> make(std::string_view secret);

  // Asymmetric configurations: a key pair that signs and verifies, or a public key or key
  // set that only verifies. The private PEM text is copied and wiped on every path.
  static Result<TokenConfig, EnterpriseError> rs256_signing(std::string_view private_pem, std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> es256_signing(std::string_view private_pem, std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> rs256_verify_only(std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> es256_verify_only(std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> from_jwks(std::string_view jwks_json, Algorithm alg);

  TokenConfig with_issuer(std::string issuer) &&;
  TokenConfig with_api_key_prefix(std::string prefix) &&;
  TokenConfig with_default_ttl(std::int64_t secs) &&;
  TokenConfig with_refresh_ttl(std::int64_t secs) &&;
};

// The public-key checks of the asymmetric configurations.
Result<void, EnterpriseError> check_rs256_public_key(std::string_view pem);
Result<void, EnterpriseError> check_es256_public_key(std::string_view pem);

struct TokenClaims {
  std::string subject;
  std::optional<std::string> issuer;
  std::optional<std::string> audience;
  std::vector<std::string> scopes;
  core::ValueMap custom;

  friend bool operator==(const TokenClaims&, const TokenClaims&) = default;
};

struct TokenRecord {
  std::string value;
  TokenType token_type = TokenType::Opaque;
  TokenClaims claims;
  Instant created_at{};
  std::optional<Instant> expires_at;
};

struct IssueOptions {
  std::optional<std::int64_t> ttl_secs;
  // Absolute expiry in seconds since the epoch; wins over the lifetime.
  std::optional<std::int64_t> exp;
};

struct TokenValidation {
  enum class Status : std::uint8_t { Valid, Expired, Revoked, Invalid };
  Status status = Status::Invalid;
  TokenClaims claims;  // Valid only
  std::int64_t iat = 0;
  std::optional<std::int64_t> exp;
  std::optional<std::string> jti;
  std::string reason;  // Invalid only

  static TokenValidation expired() { return {Status::Expired}; }
  static TokenValidation revoked() { return {Status::Revoked}; }
  static TokenValidation invalid(std::string reason) {
    TokenValidation v;
    v.reason = std::move(reason);
    return v;
  }
  bool is_valid() const { return status == Status::Valid; }
  // "valid", "expired", "revoked" or "invalid".
  std::string_view status_text() const;
};

}  // namespace verided::enterprise::token
