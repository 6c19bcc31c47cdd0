// McpAuthenticator: who is calling the MCP channel, from the value of an Authorization
// header. Each configured method is tried in order: an API key (SHA-256 digests compared
// in constant time) or a JWT signed with a shared HMAC secret (HS256 only). A verified JWT
// yields the subject, the permissions, the clearance and the tenant. The authenticator
// never answers HTTP itself; its callers decide what a failure means.
//
// Immutable once built and shared read-only: any number of requests may authenticate at
// once. Nothing is cached; every token is verified afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/api_key.hpp"
#include "core/result.hpp"

namespace verided::velder::channels {

struct McpApiKeyMethod {
  auth::ApiKeyConfig keys;
};

struct McpJwtMethod {
  std::string secret;
  std::optional<std::string> issuer;
  std::optional<std::string> audience;
};

using McpAuthMethod = std::variant<McpApiKeyMethod, McpJwtMethod>;

struct McpAuthResult {
  bool authenticated = true;
  std::optional<std::string> identity;
  std::optional<std::string> method;  // "api_key" or "jwt"; none when authentication is off
  std::vector<std::string> permissions;
  std::optional<std::string> tenant;
  std::optional<std::string> clearance;
};

struct McpAuthError {
  enum class Kind { MissingHeader, InvalidFormat, AllMethodsFailed, InvalidToken, TokenExpired };
  Kind kind;
  std::string text;  // InvalidFormat and InvalidToken only

  friend bool operator==(const McpAuthError&, const McpAuthError&) = default;
};

// What a verified token says about its caller.
struct McpTokenSummary {
  std::string subject;
  std::vector<std::string> permissions;
  std::optional<std::string> tenant;
  std::optional<std::string> clearance;
};

// The clock leeway on "exp", "nbf" and "iat", in seconds.
inline constexpr std::int64_t kMcpJwtLeewaySeconds = 60;

class McpAuthenticator {
 public:
  McpAuthenticator() = default;
  McpAuthenticator(bool enabled, std::vector<McpAuthMethod> methods);

  // The Python constructor's order: the API-key method first when keys are given, the JWT
  // method second when a secret is given.
  static McpAuthenticator make(bool enabled, std::optional<std::vector<std::string>> api_keys,
                               std::optional<std::string> jwt_secret, std::optional<std::string> jwt_issuer,
                               std::optional<std::string> jwt_audience);

  bool enabled() const { return enabled_; }
  const std::vector<McpAuthMethod>& methods() const { return methods_; }

  Result<McpAuthResult, McpAuthError> authenticate(std::optional<std::string_view> header) const;

  // HS256 with the secret's bytes, refused under a secret shorter than 32 bytes; "exp"
  // required, and "exp", "nbf" and "iat" checked with 60 s of leeway (crypto/jwt_rules.hpp);
  // "iss" must equal the issuer (and is refused when none is configured); "aud"
  // must name the audience when one is configured. `now` is Unix seconds.
  static Result<McpTokenSummary, McpAuthError> validate_jwt(std::string_view token, std::string_view secret,
                                                            const std::optional<std::string>& issuer,
                                                            const std::optional<std::string>& audience);
  static Result<McpTokenSummary, McpAuthError> validate_jwt_at(std::string_view token, std::string_view secret,
                                                               const std::optional<std::string>& issuer,
                                                               const std::optional<std::string>& audience,
                                                               std::int64_t now);

 private:
  bool enabled_ = false;
  std::vector<McpAuthMethod> methods_;
};

}  // namespace verided::velder::channels
