// VelderAuthPlugin: the server's optional authentication bundle (JWT verification, route
// permissions, API keys, per-user rate limits; each optional) and its request layers.
// `install` wraps every route of a router, and its fallback, in one layer per present
// part; a request then meets the API-key layer, the JWT layer, the per-user rate limit and
// the route-permission layer, in that order, before the route's own layers. Refusals fail
// closed with fixed JSON bodies. Also the enterprise shorthand that derives a JWT-only
// plugin from an HMAC secret in the environment.
//
// A plugin is a plain value (copies are deep). The layers' state is built at install
// and shared read-only by all requests, except the per-user limiter's concurrent map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/api_key.hpp"
#include "auth/jwt.hpp"
#include "auth/per_user_rate_limit.hpp"
#include "auth/rbac.hpp"
#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/router.hpp"

namespace verided::velder {

// What the API-key layer leaves in the request: the first 8 bytes of the presented key
// (the whole key when shorter; never a split UTF-8 character). The key itself is not kept.
struct ApiKeyIdentity {
  std::string key_prefix;
};

// The text of the server's authentication error converted from the library's.
std::string server_auth_error_text(const auth::AuthError& error);

// The JWT configuration checked for use by the JWT layer; the error is the server
// authentication error text.
Result<std::shared_ptr<const auth::JwtConfig>, std::string> jwt_setup(const auth::JwtConfig& config);

// The layers, each over its shared configuration.
LayerRef jwt_auth_layer(std::shared_ptr<const auth::JwtConfig> config);
LayerRef api_key_layer(std::shared_ptr<const auth::ApiKeyConfig> config);
LayerRef rbac_layer(std::shared_ptr<const auth::rbac::RbacConfig> canonical_config);
LayerRef per_user_rate_limit_layer(auth::AuthRateLimitConfig config,
                                   std::shared_ptr<auth::PerUserRateLimiter> limiter = nullptr);

// 429 with content-type, retry-after, x-ratelimit-limit, -remaining and -reset.
Response per_user_rejection_response(const auth::RateLimitDecision& decision, std::uint32_t retry_after_secs);

struct VelderAuthPlugin {
  static constexpr std::string_view kName = "velder-auth";

  std::optional<auth::JwtConfig> jwt;
  std::optional<auth::rbac::RbacConfig> rbac;
  std::optional<auth::ApiKeyConfig> api_key;
  std::optional<auth::AuthRateLimitConfig> rate_limit;

  bool empty() const { return !jwt && !rbac && !api_key && !rate_limit; }

  // The registration check: a usable JWT configuration, at least one API key; logs the
  // parts present.
  Result<void, VelderError> on_register() const;
  // Wraps every route present in `router` (and its fallback); a JWT set-up failure is
  // VelderError::Plugin "VelderAuthPlugin JWT setup failed: ...".
  Result<void, VelderError> install(Router& router) const;
};

// The enterprise shorthand: none when `required` is false, else a JWT-only plugin from the
// HMAC secret in the environment variable `jwt_secret_env` under the first algorithm
// (HS256, HS384 or HS512), or a Config error naming the setting and its fix.
Result<std::optional<VelderAuthPlugin>, VelderError> enterprise_auth_plugin(std::string_view jwt_secret_env,
                                                                           const std::vector<std::string>& algorithms,
                                                                           bool required);

// ---- the router assembly's authentication steps ----
// (the application wires them into its assembly: application/auth_steps.hpp)

// Check 2: guarded handlers or endpoints need an installed plugin with a JWT part.
// `registered_only` is a plugin added by a bare add_plugin (not stored for install).
Result<void, VelderError> check_auth_guards(bool any_guard, bool registered_only,
                                            const VelderAuthPlugin* explicit_plugin);
// Check 3: the enable_auth toggle against what will be installed; logs its warnings.
Result<void, VelderError> check_auth_toggle(std::optional<bool> enable_auth, const VelderAuthPlugin* explicit_plugin,
                                            const std::optional<EnterpriseMiddlewareConfig>& enterprise);
// Position 12: whether the metrics route is mounted inside authentication (an auth stack
// will be installed and unauthenticated scraping is off).
bool metrics_route_inside_auth(const VelderAuthPlugin* explicit_plugin, const MiddlewareConfig& effective);
// Position 13: installs the explicit plugin (the enterprise shorthand is then ignored,
// with a warning) or the plugin the enterprise settings derive, if any.
Result<void, VelderError> install_authentication(Router& router, const VelderAuthPlugin* explicit_plugin,
                                                 const std::optional<EnterpriseMiddlewareConfig>& enterprise);

}  // namespace verided::velder
