/*
 * Turns an authentication error into its display text: one switch maps the kind to a sentence, and
 * a payload is appended or formatted in where the kind has one. The weak-secret text also looks up
 * a byte count from the algorithm name it carries.
 */
#include "auth/auth_error.hpp"

#include <fmt/format.h>

#include "crypto/jwt_rules.hpp"

namespace verided::auth {

namespace {

// The key size of the named HMAC algorithm (its hash output); 32 for a name it is not.
std::size_t weak_secret_floor(std::string_view algorithm) {
  // A name that does not parse, or a non-HMAC one such as RS256, still yields a number, so the
  // message can be built from whatever payload the error was given.
  const auto alg = crypto::jws::parse_alg(algorithm);
  return alg && crypto::jws::is_hmac(*alg) ? crypto::jwt::min_hmac_key_bytes(*alg) : 32;
}

}  // namespace

std::string AuthError::to_string() const {
  switch (kind_) {
    case Kind::WeakSecret: return fmt::format("JWT secret too weak: must be at least {} bytes for {}", weak_secret_floor(detail_), detail_);
    case Kind::Jwt: return "JWT validation failed: " + detail_;
    case Kind::NoSigningKey: return "no signing key configured for the selected algorithm";
    case Kind::NoVerifyingKey: return "no verifying key configured for the selected algorithm";
    case Kind::InvalidKey: return "invalid key material: " + detail_;
    case Kind::Jwks: return "JWKS error: " + detail_;
    case Kind::MissingAuthHeader: return "missing authorization header";
    case Kind::Forbidden: return "Forbidden: insufficient permissions";
    case Kind::SsoProvider: return "SSO provider error: " + detail_;
    case Kind::OAuthState: return "OAuth state mismatch or expired";
    case Kind::TenantNotFound: return "tenant not found in token or header";
    case Kind::MissingApiKey: return "missing API key";
    case Kind::InvalidApiKey: return "invalid API key";
    case Kind::RateLimited: return "rate limit exceeded";
    case Kind::AuditStore: return "audit store error: " + detail_;
    case Kind::Config: return "auth configuration error: " + detail_;
    // Age 7200 against a maximum of 3600 reads "token too old: age 7200s exceeds max 3600s".
    case Kind::TokenTooOld: return fmt::format("token too old: age {}s exceeds max {}s", age_, max_);
  }
  // Reached only when kind_ holds none of the enumerators.
  return {};
}

}  // namespace verided::auth
