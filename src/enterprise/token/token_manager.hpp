// The token manager: issues JWTs, opaque tokens and API keys into its store, validates,
// refreshes and revokes them. It holds its configuration by value and shares its store;
// it has no mutable state of its own, so any number of threads may use one manager.
// Operations that call the store several times are not atomic: a revocation landing
// between two calls takes effect on the next.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/token/jwt_payload.hpp"
#include "enterprise/token/token_store.hpp"
#include "enterprise/token/token_types.hpp"

namespace verided::enterprise::token {

class TokenManager {
 public:
  // Over a fresh in-memory store.
  explicit TokenManager(TokenConfig config);
  TokenManager(TokenConfig config, std::shared_ptr<TokenStore> store);

  Result<TokenRecord, EnterpriseError> create_jwt(const TokenClaims& claims, const IssueOptions& options) const;
  Result<TokenRecord, EnterpriseError> create_opaque(const TokenClaims& claims, const IssueOptions& options) const;
  Result<TokenRecord, EnterpriseError> create_api_key(const TokenClaims& claims, const IssueOptions& options) const;

  // Never fails: every problem is an Invalid reason. Revocation is checked first, for every
  // kind of token. An HS256 JWT is stateless: it validates on its MAC, its header (a "crit"
  // naming any extension is refused) and its expiry, which it must carry, whether or not
  // the store holds a record of it. An opaque token or API key is found by the store's
  // look-up (`TokenStore::get`), never by walking the live tokens, and the hit compared in
  // constant time. The time claims of a JWT ("exp", "nbf", "iat") follow the shared rules
  // of crypto/jwt_rules.hpp, with no leeway for HS256 and 60 seconds for RS256 and ES256.
  TokenValidation validate(std::string_view token) const;

  // Refresh before expiry: a revoked token, or an opaque token or API key whose expiry has
  // passed, is refused. Under RotationPolicy::None an opaque token or API key gets
  // `refresh_ttl` more from now (a JWT cannot: its expiry is signed into it); under
  // OnRefresh the token is revoked and a new one of its kind issued with its claims.
  Result<TokenRecord, EnterpriseError> refresh(std::string_view token) const;

  // Any value may be revoked, issued or not; revocation is never undone. A JWT is revoked
  // by its `jti` (when it verifies here) or its signing input, never by its signature, so
  // a second form of its signature is revoked with it (revocation_key.hpp).
  Result<void, EnterpriseError> revoke(std::string_view token) const;
  bool is_revoked(std::string_view token) const;
  // The store's active records without those revoked under any of their keys.
  std::vector<TokenRecord> list_active() const;

  const TokenConfig& config() const { return config_; }
  const std::shared_ptr<TokenStore>& store() const { return store_; }

 private:
  Result<TokenRecord, EnterpriseError> issue_stored(TokenRecord record, std::string_view failure) const;
  Result<std::string, EnterpriseError> sign_jwt(const std::string& payload_json) const;
  Result<JwtPayload, std::string> verified_hs256_payload(std::string_view token) const;
  TokenValidation validate_hs256(std::string_view token) const;
  std::optional<std::string> verified_jti(std::string_view token) const;
  std::string revocation_record_key(std::string_view token) const;
  TokenValidation validate_stored(std::string_view token) const;
  Result<TokenRecord, EnterpriseError> reissue(const TokenRecord& found) const;

  TokenConfig config_;
  std::shared_ptr<TokenStore> store_;
};

}  // namespace verided::enterprise::token
