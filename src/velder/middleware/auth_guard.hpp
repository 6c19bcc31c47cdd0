// AuthGuard: the access rule a handler or route-style endpoint may declare, evaluated
// against the verified JWT claims of a request; the guard layer that enforces it on one
// route; and the error-handler layer that turns every 5xx into the generic JSON body with
// a request id. Guards are immutable values; the layers share only read-only settings.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "auth/jwt_claims.hpp"
#include "velder/http_types.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::velder {

class AuthGuard {
 public:
  enum class Kind : std::uint8_t { RequireAuth, RequireRole, RequirePermission, RequireAnyRole, RequireAllPermissions };

  static AuthGuard require_auth() { return AuthGuard(Kind::RequireAuth, {}); }
  static AuthGuard require_role(std::string role) { return AuthGuard(Kind::RequireRole, {std::move(role)}); }
  static AuthGuard require_permission(std::string p) { return AuthGuard(Kind::RequirePermission, {std::move(p)}); }
  static AuthGuard require_any_role(std::vector<std::string> roles) { return AuthGuard(Kind::RequireAnyRole, std::move(roles)); }
  static AuthGuard require_all_permissions(std::vector<std::string> perms) {
    return AuthGuard(Kind::RequireAllPermissions, std::move(perms));
  }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& items() const { return items_; }

  // Whether the claims satisfy the guard (exact, byte-for-byte comparisons).
  bool check(const auth::JwtClaims& claims) const;
  // RequireAuth, RequireRole("admin"), RequireAnyRole(["a", "b"]), ...
  std::string debug() const;

  friend bool operator==(const AuthGuard&, const AuthGuard&) = default;

 private:
  AuthGuard(Kind kind, std::vector<std::string> items) : kind_(kind), items_(std::move(items)) {}
  Kind kind_;
  std::vector<std::string> items_;
};

// The guard layer of one route: no claims -> 401 AUTH_REQUIRED, claims failing the guard
// -> 403 FORBIDDEN; a route without a guard passes everything.
LayerRef auth_guard_layer(std::shared_ptr<const AuthGuard> guard);

// The error-handler layer: every 5xx becomes {"code":...,"error":"Internal server
// error"[,"request_id":...]} with an "x-request-id" header; a registered override chosen by
// the "x-velder-error-class" response header picks the status and code. That header never
// reaches the client. The body never carries a stack trace.
LayerRef error_handler_layer(ErrorHandlerConfig config);

// The fixed refusal bodies of the authentication layers.
Response auth_error_response(std::uint16_t status, std::string_view message, std::string_view code);
// 403 {"error":"Forbidden","code":"FORBIDDEN"}.
Response rbac_forbidden_response();
// 400 {"error":"malformed_request","reason":...} and the same with "code" first.
Response malformed_request_response(std::string_view reason);
Response malformed_request_response_with_code(std::string_view reason);

}  // namespace verided::velder
