/*
 * Combines up to four optional parts (JWT, RBAC, API key and rate limit) into one plugin value for
 * Python. The general factory takes any combination, while two shortcuts build common ones; the
 * accessors then report which parts are present without exposing their contents. Parts arrive as
 * by-value parameters and are moved into the plugin, which keeps no link to the Python objects
 * they came from.
 */
#include "bindings/python/velder/auth/auth_plugin_class.hpp"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/auth/jwt_classes.hpp"
#include "bindings/python/velder/middleware_classes.hpp"

namespace verided::py::velder::auth {

namespace {

using RoleMap = std::map<std::string, std::vector<std::string>>;

// Each absent argument leaves the matching part of the plugin untouched, so calling with none
// gives a plugin with no parts set from Python. Moving out of `jwt`, `rbac` and `api_key` affects
// only this function's own parameters, not the caller's Python objects.
PyVelderAuthPlugin make_auth_plugin(std::optional<PyJwtConfig> jwt, std::optional<PyRbacConfig> rbac,
                                    std::optional<PyApiKeyConfig> api_key,
                                    std::optional<PyAuthRateLimitConfig> rate_limit) {
  verided::velder::VelderAuthPlugin p;
  if (jwt) p.jwt = std::move(jwt->config);
  if (rbac) p.rbac = std::move(rbac->config);
  if (api_key) p.api_key = std::move(api_key->config);
  if (rate_limit) p.rate_limit = rate_limit->config;
  return PyVelderAuthPlugin{std::move(p)};
}

// Goes through `make_auth_plugin`, so a change to how the JWT part is stored there applies here
// too.
PyVelderAuthPlugin basic_auth(PyJwtConfig jwt) {
  return make_auth_plugin(std::move(jwt), std::nullopt, std::nullopt, std::nullopt);
}

// An RBAC part built from a roles map alone: no route permissions, no default
// permission, both switches on. Such a part refuses every route (none is mapped).
verided::auth::rbac::RbacConfig rbac_from_roles(RoleMap roles) {
  verided::auth::rbac::RbacConfig c;
  c.default_permission.reset();
  c.roles = std::move(roles);
  c.deny_by_default = true;
  c.strict_route_matching = true;
  return c;
}

// Needs exactly one source for the RBAC part. Presence is what counts, not content: an empty
// `roles` dict is a given value and passes, while giving both or neither raises `ValueError`
// before anything is built.
std::expected<PyVelderAuthPlugin, ErrorValue> saas_app(PyJwtConfig jwt, std::optional<PyRbacConfig> rbac,
                                                       std::optional<RoleMap> roles) {
  if (rbac && roles) return std::unexpected(value_error("provide either `rbac` or `roles`, not both"));
  if (!rbac && !roles) return std::unexpected(value_error("either `rbac` or `roles` is required"));
  PyVelderAuthPlugin out;
  out.plugin.jwt = std::move(jwt.config);
  // Dereferencing `roles` is valid here because the two tests above leave it present whenever
  // `rbac` is absent.
  out.plugin.rbac = rbac ? std::move(rbac->config) : rbac_from_roles(std::move(*roles));
  // The rate limit is a default-constructed config that the caller cannot adjust in this shortcut.
  // The API-key part stays absent, so the result has three parts.
  out.plugin.rate_limit = verided::auth::AuthRateLimitConfig{};
  return out;
}

std::string plugin_name(const PyVelderAuthPlugin&) { return std::string(verided::velder::VelderAuthPlugin::kName); }
bool has_jwt(const PyVelderAuthPlugin& s) { return s.plugin.jwt.has_value(); }
bool has_rbac(const PyVelderAuthPlugin& s) { return s.plugin.rbac.has_value(); }
bool has_api_key(const PyVelderAuthPlugin& s) { return s.plugin.api_key.has_value(); }
bool has_rate_limit(const PyVelderAuthPlugin& s) { return s.plugin.rate_limit.has_value(); }

// Adds the four presence flags as numbers. The braces make the first one a `size_t`, so the whole
// sum has that type and not `int`. A plugin from `saas_app` gives 1 + 1 + 0 + 1 = 3. A fifth part
// would need its own term here and in the repr.
std::size_t layer_count(const PyVelderAuthPlugin& s) {
  return std::size_t{has_jwt(s)} + has_rbac(s) + has_api_key(s) + has_rate_limit(s);
}

// Prints only presence flags, so no secret or key reaches the text. A plugin from `basic_auth`
// reads `VelderAuthPlugin(jwt=true, rbac=false, api_key=false, rate_limit=false)`, with the
// lower-case booleans of `fmt`.
std::string auth_plugin_repr(const PyVelderAuthPlugin& s) {
  return fmt::format("VelderAuthPlugin(jwt={}, rbac={}, api_key={}, rate_limit={})", has_jwt(s), has_rbac(s),
                     has_api_key(s), has_rate_limit(s));
}

constexpr const char* kAuthPluginDoc =
    "Composable authentication plugin bundling JWT, RBAC, API key and rate limiting.\n"
    "\n"
    "Install it with ``Velder.with_auth(plugin)``; the router then applies one\n"
    "middleware layer per present part. The parts are copied when the plugin is made.";

}  // namespace

}  // namespace verided::py::velder::auth

namespace verided::py {

// The parts default to `None` in the constructor, whereas `jwt` is required in both shortcuts. The
// name lists follow the parameter order of the bound functions and must change with them.
ClassDef<velder::auth::PyVelderAuthPlugin> PyClass<velder::auth::PyVelderAuthPlugin>::define() {
  using velder::auth::PyVelderAuthPlugin;
  using namespace velder::auth;
  return ClassDef<PyVelderAuthPlugin>("VelderAuthPlugin", kAuthPluginDoc)
      .constructor<&make_auth_plugin>(
          {arg("jwt", none), arg("rbac", none), arg("api_key", none), arg("rate_limit", none)})
      .static_method<&basic_auth>("basic_auth", "A plugin with only the JWT part.", {"jwt"})
      .static_method<&saas_app>("saas_app",
                                "A plugin with JWT, RBAC (``rbac`` or ``roles``) and the default rate limit.",
                                {"jwt", arg("rbac", none), arg("roles", none)})
      .getter<&plugin_name>("name", "Always \"velder-auth\".")
      .getter<&has_jwt>("has_jwt", "Whether the JWT part is present.")
      .getter<&has_rbac>("has_rbac", "Whether the RBAC part is present.")
      .getter<&has_api_key>("has_api_key", "Whether the API-key part is present.")
      .getter<&has_rate_limit>("has_rate_limit", "Whether the rate-limit part is present.")
      .getter<&layer_count>("layer_count", "The number of present parts: one middleware layer each.")
      .repr<&auth_plugin_repr>();
}

}  // namespace verided::py
