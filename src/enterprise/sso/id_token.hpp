// OpenID Connect ID-token verification: the header's algorithm against what the identity
// provider advertises, HS* with the client secret, RS*/PS*/ES* with the key of the key set
// named by the token's kid (after the key-use check), EdDSA and "none" refused; then the
// signature and registered claims (exp and nbf with 60 seconds of leeway, the audience
// holding the client id, the issuer, which an OIDC configuration always names) and the per-login nonce and
// issue time. Pure apart from the clock and, on the asynchronous path, the key-set cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "auth/jwt.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "crypto/jws.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/oidc.hpp"

namespace verided::enterprise::sso {

inline constexpr std::int64_t kIdTokenLeewaySeconds = 60;

struct OIDCIdTokenClaims {
  std::string iss;
  std::string sub;
  std::vector<std::string> aud;  // a single string audience is held as one entry
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::optional<std::string> nonce;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  // Every member the record does not declare, in document order.
  std::vector<std::pair<std::string, core::json::Json>> additional;
};

// The token's JOSE header as far as verification needs it.
struct IdTokenHeader {
  crypto::jws::Alg alg;
  std::optional<std::string> kid;
};
// The header part (before the second-to-last dot), or the reason it is unreadable.
Result<IdTokenHeader, std::string> decode_id_token_header(std::string_view token);

Result<void, SSOError> check_advertised_alg(const OidcHandler& handler, crypto::jws::Alg alg);
Result<OIDCIdTokenClaims, SSOError> verify_with_secret(const OidcHandler& handler, std::string_view token,
                                                       std::string_view client_secret);
Result<OIDCIdTokenClaims, SSOError> verify_with_jwks(const OidcHandler& handler, std::string_view token,
                                                     const auth::JwkSet& jwks);
// Signature and claims with the client secret or the installed key set only.
Result<OIDCIdTokenClaims, SSOError> verify_id_token(const OidcHandler& handler, std::string_view token);
// The same, downloading the key set (or taking it from the cache) for an asymmetric token
// when none is installed. The handler must outlive the task.
async::Task<Result<OIDCIdTokenClaims, SSOError>> verify_id_token_fetching(const OidcHandler* handler,
                                                                         std::string token,
                                                                         std::chrono::milliseconds timeout);

Result<void, SSOError> check_id_token_claims(const OIDCIdTokenClaims& claims,
                                             const std::optional<std::string>& expected_nonce);

}  // namespace verided::enterprise::sso
