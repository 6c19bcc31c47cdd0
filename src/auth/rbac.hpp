// Role-based route permissions: RbacConfig (roles to granted permissions, "METHOD /path"
// route keys to required permissions), the request-path canonicalisation that both the
// configured keys and every request path go through, the route table build with its
// warnings, the specificity order of pattern keys and the permission-grant rule, and
// the request check as a decision. Pure functions and immutable values; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt_claims.hpp"
#include "core/result.hpp"

namespace verided::auth::rbac {

struct RbacConfig {
  std::map<std::string, std::vector<std::string>> roles;
  std::map<std::string, std::string> route_permissions;
  bool deny_by_default = true;
  std::optional<std::string> default_permission;
  bool strict_route_matching = true;

  friend bool operator==(const RbacConfig&, const RbacConfig&) = default;
};

// The path decoded once, or the fixed reason it cannot be authorised as written:
// "request path is still percent-encoded after one decode", "request path contains a
// control character", "request path decodes to a different number of segments",
// "request path contains a '..' segment", "request path contains a doubled separator".
Result<std::string, std::string_view> canonical_request_path(std::string_view raw);

// The configuration with every route key rewritten to "METHOD canonical-path". Keys that
// cannot be canonicalised stay as written (inert) and are warned about, as are two keys
// that meet on one route (the first in sorted order is kept), a method that is not upper
// case, a wildcard grant that can never match, and a default permission that strict
// matching makes unreachable. Never fails.
std::shared_ptr<const RbacConfig> canonicalize_route_permissions(RbacConfig config);

// Whether the route key matches the request key segment by segment; a segment "{...}"
// of the key matches any one request segment, the empty one included.
bool route_pattern_matches(std::string_view route_key, std::string_view request_key);

// The permission the route requires: the exact key first, else the most specific
// matching pattern (fewest pattern segments, then key text, then permission text).
std::optional<std::string> required_permission(const RbacConfig& config, std::string_view method,
                                               std::string_view canonical_path);

// Whether a granted list satisfies the required permission: "*", the same text, or
// "x.*" where x is the required text up to its first full stop.
bool permission_granted(const std::vector<std::string>& granted, std::string_view required);

// The outcome of the request check.
struct Decision {
  enum class Kind { Pass, Malformed, Forbidden } kind = Kind::Pass;
  std::string_view reason;  // the canonicaliser's text, for Malformed
};

// The route-permission check of one request (the path as received, "/" when empty;
// `claims` the verified claims, if any). Logs its refusals.
Decision check_request(const RbacConfig& config, std::string_view method, std::string_view path,
                       const JwtClaims* claims);

}  // namespace verided::auth::rbac
