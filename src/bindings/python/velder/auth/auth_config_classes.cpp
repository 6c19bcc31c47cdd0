/*
 * Builds the Python classes for API-key, RBAC, guard, JWT-shorthand and CSRF settings. Each has a
 * factory that fills a core record from converted Python arguments, accessors and a repr that read
 * that record, and a `define()` near the end that binds them to Python names, defaults and docs.
 * Control runs from Python through the argument list in `define()` to the factory, which returns
 * the wrapper by value; the accessors take it as const. Only the CSRF factories can refuse their
 * input; the others store what they are given.
 */
#include "bindings/python/velder/auth/auth_config_classes.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/ffi_validation/ffi_validation.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/repr_text.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder::auth::auth_config_classes {

using settings_text::flag_text;
using settings_text::quoted;
using settings_text::quoted_list;

namespace {

using TextList = std::vector<std::string>;

// ---- ApiKeyConfig

PyApiKeyConfig make_api_key_config(TextList valid_keys, std::string header_name,
                                   std::optional<std::string> query_param) {
  // `make` receives the plaintext list and yields the record; the remaining two fields are then
  // overwritten. The order matters, since a fresh record from `make` would drop a header name or
  // query parameter set earlier.
  verided::auth::ApiKeyConfig c = verided::auth::ApiKeyConfig::make(valid_keys);
  c.header_name = std::move(header_name);
  // An absent `query_param` is stored as absent, replacing whatever `make` put there. An empty
  // text is a present value and is kept as such.
  c.query_param = std::move(query_param);
  return PyApiKeyConfig{std::move(c)};
}

const std::string& ak_header(const PyApiKeyConfig& s) { return s.config.header_name; }
const std::optional<std::string>& ak_query(const PyApiKeyConfig& s) { return s.config.query_param; }
// Counts the entries in `key_hashes` as `make` left them, so the number comes from the record and
// not from the Python list that was passed.
std::uint64_t ak_count(const PyApiKeyConfig& s) { return s.config.key_hashes.size(); }

// Prints the number of keys and never the digests, so a logged config does not show them. An
// absent query parameter takes the fixed none text, while a present one is quoted first and then
// wrapped, which keeps an empty name distinguishable from a missing one.
std::string ak_repr(const PyApiKeyConfig& s) {
  const auto& q = s.config.query_param;
  return fmt::format("ApiKeyConfig(header_name={}, query_param={}, key_count={})", quoted(s.config.header_name),
                     q ? core::text_forms::some_debug(quoted(*q)) : std::string(core::text_forms::kNoneDebug),
                     s.config.key_hashes.size());
}

// Python users see this text as the class documentation. The defaults it quotes are repeated by
// hand from the argument list in `define()`, so a change to one needs the same change in the
// other.
constexpr const char* kApiKeyConfigDoc =
    "API key authentication configuration.\n"
    "\n"
    "Keys are hashed with SHA-256 on ingestion and never stored in plaintext.\n"
    "Incoming keys are compared using constant-time comparison to prevent\n"
    "timing attacks.\n"
    "\n"
    "Args:\n"
    "    valid_keys: List of valid API key strings.\n"
    "    header_name: Header name to check (default: \"X-API-Key\").\n"
    "    query_param: Optional query parameter name to check.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    config = ApiKeyConfig([\"key-one\", \"key-two\"])\n"
    "    config = ApiKeyConfig([\"key-one\"], header_name=\"Authorization\",\n"
    "                          query_param=\"api_key\")\n"
    "    ```";

// ---- RbacConfig

using RoleMap = std::map<std::string, TextList>;
using RouteMap = std::map<std::string, std::string>;

// Starts from a default record and replaces only what the caller gave. `None` for either map
// leaves the record's own initial map in place, whereas an empty dict is a present value and
// replaces it. Role names, permissions and route keys are stored as given, with no cross-check
// that a route's permission is granted by some role.
PyRbacConfig make_rbac_config(std::optional<RoleMap> roles, std::optional<RouteMap> route_permissions,
                              BoolArg deny_by_default) {
  verided::auth::rbac::RbacConfig c;
  // Python has no argument for a default permission, so it is cleared explicitly instead of
  // relying on the record's initial value.
  c.default_permission.reset();
  if (roles) c.roles = std::move(*roles);
  if (route_permissions) c.route_permissions = std::move(*route_permissions);
  c.deny_by_default = deny_by_default;
  // Strict matching is fixed here and has no Python argument. `rbac_from_roles` in the plugin
  // class sets the same value, so both ways of making an RBAC part agree.
  c.strict_route_matching = true;
  return PyRbacConfig{std::move(c)};
}

// Builds a new dict on each call, so Python code that edits the result changes its own dict and
// not the config. Any failed allocation or conversion ends the loop with the pending Python error,
// and the half-filled dict is released by its `PyRef`.
std::expected<PyRef, ErrorValue> rbac_roles(const PyRbacConfig& s) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [role, permissions] : s.config.roles) {
    PyRef key = PyRef::steal(ToPython<std::string_view>::convert(role));
    // The value is converted only when the key exists. Otherwise another Python call would run
    // while the key's error is still pending.
    PyRef value = key ? PyRef::steal(ToPython<TextList>::convert(permissions)) : PyRef();
    // `PyDict_SetItem` takes its own references, so `key` and `value` can drop theirs at the end
    // of each round. The null test must come first, because the call must not receive a null
    // value.
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return std::unexpected(pending_error());
  }
  return dict;
}

const RouteMap& rbac_routes(const PyRbacConfig& s) { return s.config.route_permissions; }
bool rbac_deny(const PyRbacConfig& s) { return s.config.deny_by_default; }

// Shows the sizes of both maps instead of their contents: two roles and one mapped route give
// `roles=2, route_permissions=1`.
std::string rbac_repr(const PyRbacConfig& s) {
  return fmt::format("RbacConfig(roles={}, route_permissions={}, deny_by_default={})", s.config.roles.size(),
                     s.config.route_permissions.size(), flag_text(s.config.deny_by_default));
}

// The example shows the route key form, a method and a path in one text. The factory does not test
// that form, so a key written differently is still stored.
constexpr const char* kRbacConfigDoc =
    "RBAC (Role-Based Access Control) configuration.\n"
    "\n"
    "Args:\n"
    "    roles: Dict mapping role names to permission lists.\n"
    "    route_permissions: Dict mapping routes to required permissions.\n"
    "    deny_by_default: Whether to deny unmapped routes (default: True).\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    config = RbacConfig(\n"
    "        roles={\"admin\": [\"*\"], \"user\": [\"users.read\"]},\n"
    "        route_permissions={\"GET /api/users\": \"users.read\"},\n"
    "    )\n"
    "    ```";

// ---- AuthGuard

PyAuthGuard guard_require_auth() { return PyAuthGuard{verided::velder::AuthGuard::require_auth()}; }
// Like the other guard factories, this hands its argument to the core rule unexamined, so an empty
// role name is not refused at this point.
PyAuthGuard guard_require_role(std::string role) { return PyAuthGuard{verided::velder::AuthGuard::require_role(std::move(role))}; }
PyAuthGuard guard_require_permission(std::string perm) {
  return PyAuthGuard{verided::velder::AuthGuard::require_permission(std::move(perm))};
}
// The list is moved into the rule whole: order, duplicates and an empty list all reach the core
// factory unchanged.
PyAuthGuard guard_require_any_role(TextList roles) {
  return PyAuthGuard{verided::velder::AuthGuard::require_any_role(std::move(roles))};
}
// Takes the same list shape as `guard_require_any_role`, but the entries are permissions and not
// roles. Both parameters are `TextList`, so the compiler cannot notice if the two are mixed up.
PyAuthGuard guard_require_all_permissions(TextList perms) {
  return PyAuthGuard{verided::velder::AuthGuard::require_all_permissions(std::move(perms))};
}

// The text comes from the core rule itself, so a new kind of guard needs no change here.
std::string guard_repr(const PyAuthGuard& s) { return s.guard.debug(); }

// ---- EntAuthConfig

PyEntAuthConfig make_ent_auth_config(std::string jwt_secret_env, std::optional<TextList> algorithms,
                                     BoolArg required) {
  // A default record supplies the algorithm list when `algorithms` is `None`. An explicit empty
  // list is different: it is present, so it replaces the default with nothing. Only the name of
  // the environment variable is stored, and the variable is not read here.
  verided::velder::EntAuthConfig c;
  c.jwt_secret_env = std::move(jwt_secret_env);
  if (algorithms) c.algorithms = std::move(*algorithms);
  c.required = required;
  return PyEntAuthConfig{std::move(c)};
}

const std::string& ea_env(const PyEntAuthConfig& s) { return s.config.jwt_secret_env; }
const TextList& ea_algorithms(const PyEntAuthConfig& s) { return s.config.algorithms; }
bool ea_required(const PyEntAuthConfig& s) { return s.config.required; }

// The variable's name is printed, not its value, which this record does not hold.
std::string ea_repr(const PyEntAuthConfig& s) {
  return fmt::format("EntAuthConfig(jwt_secret_env={}, algorithms={}, required={})", quoted(s.config.jwt_secret_env),
                     quoted_list(s.config.algorithms), flag_text(s.config.required));
}

// The rules described here, such as HMAC only and an error for an unset variable, concern the
// building of the router. `make_ent_auth_config` tests none of them, so an object can be made
// whose settings are refused later.
constexpr const char* kEntAuthConfigDoc =
    "JWT authentication middleware configuration (the ``auth`` field of\n"
    ":class:`EnterpriseMiddlewareConfig`).\n"
    "\n"
    "When ``required`` is True, all requests must include a valid\n"
    "``Authorization: Bearer <token>`` header. The JWT secret is read from the\n"
    "environment variable named by ``jwt_secret_env`` when the Velder router is\n"
    "built.\n"
    "\n"
    "**JWT-HMAC only.** This shorthand carries only a secret env-var name, an\n"
    "algorithm list, and ``required`` \u2014 it cannot express RBAC, API-key,\n"
    "rate-limiting, or an asymmetric algorithm (RS256 / ES256). Only the HMAC\n"
    "algorithms HS256 / HS384 / HS512 are supported here. For anything richer,\n"
    "install an explicit plugin with ``Velder.with_auth(VelderAuthPlugin(...))``.\n"
    "\n"
    "**Fail-closed.** When ``required`` is True and the named secret env var is\n"
    "unset or empty (or the algorithm is not HMAC), building the router raises an\n"
    "error instead of silently starting with authentication disabled. Set\n"
    "``required=False`` to opt out of authentication explicitly. An explicit\n"
    "``Velder.with_auth(...)`` plugin always takes precedence over this field.\n"
    "\n"
    "Args:\n"
    "    jwt_secret_env: Environment variable name for the JWT secret (default: \"JWT_SECRET\").\n"
    "    algorithms: Supported JWT algorithms (default: [\"HS256\"]). HMAC only.\n"
    "    required: Whether authentication is required (default: True).";

// ---- CsrfConfig

std::expected<PyCsrfConfig, ErrorValue> csrf_config(bool enabled, TextList origins) {
  // Each origin is checked before the record exists, and the first bad one ends the call with a
  // `ValueError`. With `["*", "nope"]`, the first entry passes and the second is reported. The
  // check also runs when `enabled` is false, so a disabled config cannot carry a malformed list.
  for (const std::string& origin : origins)
    if (auto ok = ffi_validation::validate_origin(origin); !ok) return std::unexpected(value_error(ok.error()));
  verided::velder::CsrfConfig c{enabled, std::move(origins)};
  // Runs on the finished record, after validation, so a list that is about to be refused causes no
  // warning. It only warns: a wildcard list is still accepted and returned.
  verided::velder::warn_if_csrf_lists_wildcard(c);
  return PyCsrfConfig{std::move(c)};
}

// `None` and an empty list mean the same here, since both become an empty `TextList`. This differs
// from `make_ent_auth_config`, where `None` keeps a default.
std::expected<PyCsrfConfig, ErrorValue> make_csrf_config(BoolArg enabled, std::optional<TextList> allowed_origins) {
  return csrf_config(enabled, allowed_origins ? std::move(*allowed_origins) : TextList{});
}

// Switches protection on without being asked. The plain constructor defaults `enabled` to false,
// so passing origins there alone leaves the config disabled.
std::expected<PyCsrfConfig, ErrorValue> csrf_with_origins(TextList origins) {
  return csrf_config(true, std::move(origins));
}

bool csrf_enabled(const PyCsrfConfig& s) { return s.config.enabled; }
const TextList& csrf_origins(const PyCsrfConfig& s) { return s.config.allowed_origins; }

std::string csrf_repr(const PyCsrfConfig& s) {
  return fmt::format("CsrfConfig(enabled={}, allowed_origins={})", flag_text(s.config.enabled),
                     quoted_list(s.config.allowed_origins));
}

constexpr const char* kCsrfConfigDoc =
    "CSRF protection middleware configuration.\n"
    "\n"
    "When enabled, state-changing requests (POST, PUT, DELETE, PATCH) are\n"
    "validated against the ``Origin`` header.\n"
    "\n"
    "Args:\n"
    "    enabled: Whether CSRF protection is enabled (default: False).\n"
    "    allowed_origins: Origins allowed for state-changing requests (default: []).";

}  // namespace

}  // namespace verided::py::velder::auth::auth_config_classes

namespace verided::py {

// The names are matched to the parameters of `make_api_key_config` by position. `valid_keys` has
// no default and must be given. `header_name` and `query_param` are both texts, so their order
// here decides which is which.
ClassDef<velder::auth::PyApiKeyConfig> PyClass<velder::auth::PyApiKeyConfig>::define() {
  using velder::auth::PyApiKeyConfig;
  using namespace velder::auth::auth_config_classes;
  return ClassDef<PyApiKeyConfig>("ApiKeyConfig", kApiKeyConfigDoc)
      .constructor<&make_api_key_config>({"valid_keys", arg("header_name", "X-API-Key"), arg("query_param", none)})
      .frozen_field<&ak_header>("header_name", "The header name to check for API keys.")
      .frozen_field<&ak_query>("query_param", "The query parameter name (if configured).")
      .frozen_field<&ak_count>("key_count", "The number of valid keys configured.")
      .repr<&ak_repr>();
}

// Leaving out all arguments gives no mapped roles or routes from Python and denial of unmapped
// routes. `roles` is read through `rbac_roles`, which can fail with a Python error, while the
// other two accessors simply return record fields.
ClassDef<velder::auth::PyRbacConfig> PyClass<velder::auth::PyRbacConfig>::define() {
  using velder::auth::PyRbacConfig;
  using namespace velder::auth::auth_config_classes;
  return ClassDef<PyRbacConfig>("RbacConfig", kRbacConfigDoc)
      .constructor<&make_rbac_config>({arg("roles", none), arg("route_permissions", none), arg("deny_by_default", true)})
      .getter<&rbac_roles>("roles", "The role-to-permissions mapping.")
      .frozen_field<&rbac_routes>("route_permissions", "The route-to-permission mapping.")
      .frozen_field<&rbac_deny>("deny_by_default", "Whether to deny unmapped routes by default.")
      .repr<&rbac_repr>();
}

// There is no constructor here, so the five static methods are the ways this definition offers to
// obtain a guard.
ClassDef<velder::auth::PyAuthGuard> PyClass<velder::auth::PyAuthGuard>::define() {
  using velder::auth::PyAuthGuard;
  using namespace velder::auth::auth_config_classes;
  return ClassDef<PyAuthGuard>("AuthGuard", "Authentication guard for handlers and endpoints.")
      .static_method<&guard_require_auth>("require_auth", "Require any authenticated user.")
      .static_method<&guard_require_role>("require_role", "Require a specific role.", {"role"})
      .static_method<&guard_require_permission>("require_permission", "Require a specific permission.", {"perm"})
      .static_method<&guard_require_any_role>("require_any_role", "Require any of the listed roles.", {"roles"})
      .static_method<&guard_require_all_permissions>("require_all_permissions",
                                                     "Require all of the listed permissions.", {"perms"})
      .repr<&guard_repr>();
}

// The defaults are the variable name `JWT_SECRET`, authentication required, and `None` for the
// algorithms, which `make_ent_auth_config` reads as "keep the record's own list".
ClassDef<velder::auth::PyEntAuthConfig> PyClass<velder::auth::PyEntAuthConfig>::define() {
  using velder::auth::PyEntAuthConfig;
  using namespace velder::auth::auth_config_classes;
  return ClassDef<PyEntAuthConfig>("EntAuthConfig", kEntAuthConfigDoc)
      .constructor<&make_ent_auth_config>(
          {arg("jwt_secret_env", "JWT_SECRET"), arg("algorithms", none), arg("required", true)})
      .frozen_field<&ea_env>("jwt_secret_env", "The environment variable name for the JWT secret.")
      .getter<&ea_algorithms>("algorithms", "Supported JWT algorithms.")
      .frozen_field<&ea_required>("required", "Whether authentication is required.")
      .repr<&ea_repr>()
      .subclassable();
}

// The constructor and `with_origins` both end in `csrf_config`, so a rule added there covers both.
// Only the starting value of `enabled` differs between them.
ClassDef<velder::auth::PyCsrfConfig> PyClass<velder::auth::PyCsrfConfig>::define() {
  using velder::auth::PyCsrfConfig;
  using namespace velder::auth::auth_config_classes;
  return ClassDef<PyCsrfConfig>("CsrfConfig", kCsrfConfigDoc)
      .constructor<&make_csrf_config>({arg("enabled", false), arg("allowed_origins", none)})
      .static_method<&csrf_with_origins>(
          "with_origins",
          "Create an enabled CSRF configuration with the given allowed origins.\n\n"
          "Each origin must be \"*\" or an http/https origin; the first one that is not raises ValueError.",
          {"origins"})
      .frozen_field<&csrf_enabled>("enabled", "Whether CSRF protection is enabled.")
      .getter<&csrf_origins>("allowed_origins", "Allowed origins for state-changing requests.")
      .repr<&csrf_repr>()
      .subclassable();
}

}  // namespace verided::py
