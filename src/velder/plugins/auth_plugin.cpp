/*
 * Authenticates and limits requests through four coroutine steps, each wrapped as a router layer,
 * and decides at assembly time which of them a router gets. A step either answers with a refusal
 * or passes the request on to `next`. The JWT step leaves the verified claims in the request's
 * extensions, where the per-user limit and the route-permission step look for them, so it has to
 * run before both. The functions at the end check guards and toggles against the plugin, then
 * install the explicit plugin or one derived from the enterprise settings.
 */
#include "velder/plugins/auth_plugin.hpp"

#include <cstdlib>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"
#include "velder/header_text.hpp"
#include "velder/middleware/auth_guard.hpp"
#include "velder/middleware/middleware_layers.hpp"
#include "velder/query_pairs.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;
using auth::AuthError;

// A 401 with the challenge a client answers with credentials.
Response challenge(std::string_view message, std::string_view code, std::string_view scheme) {
  Response r = json_error_response(401, message, code);
  r.headers.set("www-authenticate", std::string(scheme));
  return r;
}

// ---- JWT ----

async::Task<Response> jwt_step(std::shared_ptr<const auth::JwtConfig> config, Request request, Next next) {
  const auto header = request.header_text("authorization");
  const auto token = header ? bearer_credentials(*header) : std::nullopt;
  // A missing header and one that yields no bearer credentials get the same answer.
  if (!token) co_return challenge("missing authorization header", "UNAUTHORIZED", kBearerChallenge);
  auto claims = config->validate_token(*token);
  if (!claims) {
    // The reason stays out of the log: it may describe the token.
    obs::emit(obs::Level::Debug, "verided_velder::auth::jwt", "JWT validation failed");
    co_return challenge("invalid or expired token", "UNAUTHORIZED", kInvalidTokenChallenge);
  }
  // Must come before the next line, which moves the claims away and would leave `sub` empty. It
  // also needs the request before that is handed to `next`.
  note_verified_caller(request, claims->sub);
  // per_user_step and rbac_step read the claims from here; when this layer has not run they find a
  // null pointer and treat the caller as having no claims.
  request.extensions.claims = std::make_shared<const auth::JwtClaims>(std::move(*claims));
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

// ---- API key ----

// The first pair of the raw query whose undecoded name is `name`, form-decoded; none when
// absent or when the value does not decode to UTF-8 (the search stops there).
std::optional<std::string> query_key(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  for_each_query_pair(query, [&](std::string_view key, std::optional<std::string_view> raw) {
    // Returning false moves on to the next pair, true ends the search. A matching name without a
    // value is passed over, so a later pair of that name can still supply the key. The name is
    // compared as sent: "api%5Fkey" does not match "api_key".
    if (!raw || key != name) return false;
    std::string value = url::form_decode(*raw);
    if (core::utf8::is_valid(value)) found = std::move(value);
    return true;
  });
  return found;
}

// The header wins over the query parameter. An empty header does not end the search: the query is
// still tried.
std::optional<std::string> presented_key(const auth::ApiKeyConfig& config, const Request& request) {
  // An empty value is no key at all: it would otherwise be judged (and refused) as a
  // wrong key, and a missing credential must read as missing.
  if (auto header = request.header_text(config.header_name); header && !header->empty()) return std::string(*header);
  // Keys in the query string are looked at only when the configuration names a parameter for them.
  if (!config.query_param) return std::nullopt;
  auto value = query_key(request.query, *config.query_param);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string key_prefix(std::string_view key) {
  // Beyond this return the key has at least 9 bytes, so reading key[8] below stays in range.
  if (key.size() <= 8) return std::string(key);
  std::size_t cut = 8;
  // Never split a UTF-8 character: back up to its first byte.
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return std::string(key.substr(0, cut));
}

// A missing key gets 401 with a challenge, a wrong one 403 without. An accepted key leaves an
// identity but no claims, so for the later steps the caller still counts as having none.
async::Task<Response> api_key_step(std::shared_ptr<const auth::ApiKeyConfig> config, Request request, Next next) {
  auto key = presented_key(*config, request);
  if (!key) co_return challenge("missing API key", "MISSING_API_KEY", kApiKeyChallenge);
  if (!config->validate(*key)) {
    obs::emit(obs::Level::Debug, "verided_velder::auth::api_key", "API key validation failed");
    co_return json_error_response(403, "Forbidden", "INVALID_API_KEY");
  }
  request.extensions.insert<ApiKeyIdentity>(std::make_shared<const ApiKeyIdentity>(ApiKeyIdentity{key_prefix(*key)}));
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

// ---- route permissions ----

async::Task<Response> rbac_step(std::shared_ptr<const auth::rbac::RbacConfig> config, Request request, Next next) {
  // The claims pointer is null when no JWT was verified for this request; check_request is given
  // that null and makes the decision.
  const auto decision = auth::rbac::check_request(*config, request.method, request.path, request.extensions.claims.get());
  switch (decision.kind) {
    case auth::rbac::Decision::Kind::Malformed: co_return malformed_request_response_with_code(decision.reason);
    case auth::rbac::Decision::Kind::Forbidden: co_return rbac_forbidden_response();
    case auth::rbac::Decision::Kind::Pass: break;
  }
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

// ---- per-user rate limit ----

struct PerUserState {
  // The configuration is this layer's own copy, while the limiter may be shared with whoever
  // supplied it.
  auth::AuthRateLimitConfig config;
  std::shared_ptr<auth::PerUserRateLimiter> limiter;
};

async::Task<Response> per_user_step(std::shared_ptr<const PerUserState> state, Request request, Next next) {
  const auto& cfg = state->config;
  // All callers without claims share this one budget. The "user:" prefix below keeps a subject
  // called "anonymous" apart from it, as its key becomes "user:anonymous".
  std::string key = "anonymous";
  // Widened before the addition, so the sum is formed in 64 bits. An anonymous_rpm of 60 with a
  // burst_size of 10 gives a limit of 70.
  std::uint64_t limit = std::uint64_t{cfg.anonymous_rpm} + cfg.burst_size;
  std::string user = "anonymous";
  if (request.extensions.claims) {
    user = request.extensions.claims->sub;
    key = "user:" + user;
    limit = std::uint64_t{cfg.authenticated_rpm} + cfg.burst_size;
  }
  const auto decision = state->limiter->check(key, limit, 60);
  if (!decision.allowed) {
    obs::emit(obs::Level::Warn, "verided_velder::auth::rate_limit", "per-user rate limit exceeded", {{"user", user}});
    co_return per_user_rejection_response(decision, cfg.retry_after_secs);
  }
  auto call = next(std::move(request));
  Response response = co_await std::move(call);
  // The figures come from the decision made before the route ran, and `set` replaces any such
  // headers the route wrote itself. Refused requests get theirs in per_user_rejection_response.
  response.headers.set("x-ratelimit-limit", std::to_string(decision.limit));
  response.headers.set("x-ratelimit-remaining", std::to_string(decision.remaining));
  response.headers.set("x-ratelimit-reset", std::to_string(decision.reset));
  co_return response;
}

// ---- enterprise shorthand ----

std::optional<crypto::jws::Alg> shorthand_algorithm(std::string_view name) {
  // Filters before parsing, so that no name other than these three HMAC ones gets through, even if
  // parse_alg would know it. The match is case-sensitive: "hs256" is refused.
  if (name != "HS256" && name != "HS384" && name != "HS512") return std::nullopt;
  return crypto::jws::parse_alg(name);
}

}  // namespace

// Only the four kinds listed are reworded for the server; the default passes on the library's own
// text, so another kind still yields a message.
std::string server_auth_error_text(const AuthError& error) {
  using K = AuthError::Kind;
  switch (error.kind()) {
    case K::NoSigningKey: return "auth configuration error: no JWT signing key configured for the selected algorithm";
    case K::NoVerifyingKey:
      return "auth configuration error: no JWT verifying key configured for the selected algorithm";
    case K::InvalidKey: return "auth configuration error: invalid JWT key material: " + error.detail();
    case K::Jwks: return "JWKS verification failed: " + error.detail();
    default: return error.to_string();
  }
}

// Checks first and then copies, so the layer gets a configuration that passed and later changes to
// the caller's object do not reach it.
Result<std::shared_ptr<const auth::JwtConfig>, std::string> jwt_setup(const auth::JwtConfig& config) {
  if (auto ok = config.check(); !ok) return unexpected(server_auth_error_text(ok.error()));
  return std::make_shared<const auth::JwtConfig>(config);
}

LayerRef jwt_auth_layer(std::shared_ptr<const auth::JwtConfig> config) {
  // The layer holds one reference to the configuration, and each request's coroutine takes its
  // own, which keeps it alive until that request ends.
  return make_layer("jwt_auth", [config = std::move(config)](Request request, Next next) {
    return jwt_step(config, std::move(request), std::move(next));
  });
}

LayerRef api_key_layer(std::shared_ptr<const auth::ApiKeyConfig> config) {
  return make_layer("api_key", [config = std::move(config)](Request request, Next next) {
    return api_key_step(config, std::move(request), std::move(next));
  });
}

// Expects route permissions that are already canonical, as `install` prepares them; nothing is
// converted here.
LayerRef rbac_layer(std::shared_ptr<const auth::rbac::RbacConfig> canonical_config) {
  return make_layer("rbac", [config = std::move(canonical_config)](Request request, Next next) {
    return rbac_step(config, std::move(request), std::move(next));
  });
}

LayerRef per_user_rate_limit_layer(auth::AuthRateLimitConfig config, std::shared_ptr<auth::PerUserRateLimiter> limiter) {
  // Without a limiter the layer makes its own, capped by max_tracked_keys. Passing the same
  // limiter to several layers makes them count against common budgets.
  if (!limiter) limiter = std::make_shared<auth::PerUserRateLimiter>(config.max_tracked_keys);
  auto state = std::make_shared<const PerUserState>(PerUserState{config, std::move(limiter)});
  return make_layer("per_user_rate_limit", [state](Request request, Next next) {
    return per_user_step(state, std::move(request), std::move(next));
  });
}

// The retry hint is the configured number of seconds and is not computed from the decision's reset
// value.
Response per_user_rejection_response(const auth::RateLimitDecision& decision, std::uint32_t retry_after_secs) {
  Response r = Response::json(429, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  r.headers.add("retry-after", std::to_string(retry_after_secs));
  r.headers.add("x-ratelimit-limit", std::to_string(decision.limit));
  r.headers.add("x-ratelimit-remaining", std::to_string(decision.remaining));
  r.headers.add("x-ratelimit-reset", std::to_string(decision.reset));
  return r;
}

// Only checks and logs: no router is touched, and the layers come from `install`.
Result<void, VelderError> VelderAuthPlugin::on_register() const {
  if (jwt) {
    if (auto ok = jwt->check(); !ok) {
      return unexpected(VelderError::plugin("VelderAuthPlugin JWT validation failed: " + ok.error().to_string()));
    }
  }
  if (api_key && api_key->key_hashes.empty()) {
    return unexpected(VelderError::plugin("VelderAuthPlugin API key config has no keys"));
  }
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  obs::emit(obs::Level::Info, "verided_velder::auth::plugin", "VelderAuthPlugin registered",
            {{"jwt", flag(jwt.has_value())},
             {"rbac", flag(rbac.has_value())},
             {"api_key", flag(api_key.has_value())},
             {"rate_limit", flag(rate_limit.has_value())}});
  return {};
}

Result<void, VelderError> VelderAuthPlugin::install(Router& router) const {
  // The JWT set-up is the one step that can fail: settle it before any layer is added,
  // so a failed install leaves the router as it was.
  std::shared_ptr<const auth::JwtConfig> verifier;
  // jwt_setup runs the configuration check again, so `install` does not depend on on_register
  // having been called first.
  if (jwt) {
    auto setup = jwt_setup(*jwt);
    if (!setup) return unexpected(VelderError::plugin("VelderAuthPlugin JWT setup failed: " + setup.error()));
    verifier = std::move(*setup);
  }
  // The layer added last runs first: API key, JWT, per-user limit, route permission.
  if (rbac) router.layer(rbac_layer(auth::rbac::canonicalize_route_permissions(*rbac)));
  // Added before the JWT layer and therefore run after it, so the claims are present and a
  // verified user is counted under their own key and not as "anonymous".
  if (rate_limit) router.layer(per_user_rate_limit_layer(*rate_limit));
  // The verifier is null exactly when the plugin has no JWT part, since a failed set-up has
  // already returned.
  if (verifier) router.layer(jwt_auth_layer(std::move(verifier)));
  if (api_key) router.layer(api_key_layer(std::make_shared<const auth::ApiKeyConfig>(*api_key)));
  return {};
}

// Has three outcomes: an empty optional when authentication is not required, an error when it is
// required but cannot be set up, and otherwise a plugin with only its JWT part filled. Keeping the
// first two apart stops a bad setting from passing as "no authentication".
Result<std::optional<VelderAuthPlugin>, VelderError> enterprise_auth_plugin(std::string_view jwt_secret_env,
                                                                           const std::vector<std::string>& algorithms,
                                                                           bool required) {
  if (!required) return std::optional<VelderAuthPlugin>();
  // Must precede the use of algorithms.front(), which is undefined on an empty vector.
  if (algorithms.empty()) {
    return unexpected(VelderError::config(
        "enterprise.auth.required is true but enterprise.auth.algorithms is empty; specify exactly one HMAC "
        "algorithm (HS256, HS384, or HS512)"));
  }
  const auto alg = shorthand_algorithm(algorithms.front());
  if (!alg) {
    return unexpected(VelderError::config(
        "enterprise.auth.algorithms[0] = " + core::text_forms::string_debug(algorithms.front()) +
        " is not supported via the enterprise.auth shorthand (only HMAC algorithms HS256, HS384, and HS512 are "
        "derivable from a secret). For an asymmetric algorithm, or for RBAC / API-key / rate-limiting, install an "
        "explicit VelderAuthPlugin via Velder.with_auth(...)"));
  }
  // Copied because getenv needs a terminated string, which a string_view does not promise.
  const std::string name(jwt_secret_env);
  const char* secret = std::getenv(name.c_str());
  // The null test has to come first, as the other two read through the pointer. A secret that is
  // not valid UTF-8 is refused with the same message as one that is unset.
  if (secret == nullptr || *secret == '\0' || !core::utf8::is_valid(secret)) {
    return unexpected(VelderError::config(
        "enterprise.auth.required is true but the JWT secret environment variable " + core::text_forms::string_debug(name) +
        " is unset or empty; refusing to build the router with authentication silently disabled (export " + name +
        ", or set enterprise.auth.required = false to opt out explicitly)"));
  }
  // The length is judged at install, with the weak-secret text of the set-up.
  auth::JwtConfig config = auth::JwtConfig::make(secret);
  config.algorithm = *alg;
  config.expiry_secs = 3600;
  VelderAuthPlugin plugin;
  plugin.jwt = std::move(config);
  return std::optional<VelderAuthPlugin>(std::move(plugin));
}

namespace {

constexpr std::string_view kAssemblyTarget = "verided_velder::velder";

constexpr std::string_view kToggleIgnored =
    "VelderConfig(enable_auth=False) does NOT remove an auth plugin that was explicitly installed; authentication "
    "stays ON. Omit the plugin to run without auth.";

// Absent enterprise settings count as not required.
bool enterprise_auth_required(const std::optional<EnterpriseMiddlewareConfig>& enterprise) {
  return enterprise && enterprise->auth.required;
}

}  // namespace

// Turns a set-up in which guarded routes could never succeed into a build error. The tests go from
// no plugin at all, through one that was only registered, to an installed one without JWT, so each
// case gets its own advice.
Result<void, VelderError> check_auth_guards(bool any_guard, bool registered_only,
                                            const VelderAuthPlugin* explicit_plugin) {
  if (!any_guard) return {};
  if (explicit_plugin == nullptr && !registered_only) {
    return unexpected(VelderError::config(
        "auth guards require a VelderAuthPlugin to be INSTALLED \xE2\x80\x94 call velder.with_auth(VelderAuthPlugin::..) "
        "or velder.add_auth(..). Bare velder.add_plugin(..) is NOT sufficient: it only registers the plugin, while "
        "router() installs the auth middleware from a concrete handle that only with_auth/add_auth store"));
  }
  // Reached with a null plugin only when registered_only is true, and it must stay ahead of the
  // dereference below.
  if (explicit_plugin == nullptr) {
    return unexpected(VelderError::config(
        "auth guards require an INSTALLED VelderAuthPlugin, but this plugin was only REGISTERED via bare "
        "velder.add_plugin(..) \xE2\x80\x94 router() installs the auth middleware from a concrete handle that only "
        "velder.with_auth(..) / velder.add_auth(..) store, so no JwtAuthLayer would run, no claims would ever be "
        "injected, and every guarded route would reject with 401. This is NOT a JWT-configuration problem: "
        "re-register the SAME plugin through velder.with_auth(..) / velder.add_auth(..)"));
  }
  // A plugin with only API keys or rate limits fails here, because in this code jwt_step is what
  // puts claims into a request.
  if (!explicit_plugin->jwt) {
    return unexpected(VelderError::config(
        "auth guards are evaluated against JWT claims, but the installed VelderAuthPlugin has no JWT configuration "
        "\xE2\x80\x94 JwtAuthLayer is the only thing that injects them, so every guarded route would reject with 401. "
        "Configure JWT on the plugin, e.g. VelderAuthPlugin.basic_auth(JwtConfig(...))"));
  }
  return {};
}

// An unset toggle is not checked at all. Set to true, it demands an explicit plugin or a required
// enterprise setting, or the build fails. Set to false, it removes nothing: if either is present,
// a warning says that authentication stays on.
Result<void, VelderError> check_auth_toggle(std::optional<bool> enable_auth, const VelderAuthPlugin* explicit_plugin,
                                            const std::optional<EnterpriseMiddlewareConfig>& enterprise) {
  if (!enable_auth) return {};
  const bool required = enterprise_auth_required(enterprise);
  if (explicit_plugin != nullptr && !*enable_auth) {
    obs::emit(obs::Level::Warn, kAssemblyTarget, kToggleIgnored);
    return {};
  }
  if (explicit_plugin == nullptr && *enable_auth && !required) {
    return unexpected(VelderError::config(
        "VelderConfig(enable_auth=True) forces authentication on, but no auth stack will be installed \xE2\x80\x94 "
        "install one via velder.with_auth(..) / velder.add_auth(VelderAuthPlugin::..) or set "
        "enterprise.auth.required. Refusing to build rather than serving unauthenticated with the toggle on"));
  }
  // The enterprise counterpart of the first warning: required settings still lead to an installed
  // plugin although the toggle is off.
  if (explicit_plugin == nullptr && !*enable_auth && required) obs::emit(obs::Level::Warn, kAssemblyTarget, kToggleIgnored);
  return {};
}

// True only if authentication will be installed, metrics are enabled and allow_unauthenticated is
// off. An explicit plugin without enterprise settings gives false, since those settings are what
// enable the metrics here.
bool metrics_route_inside_auth(const VelderAuthPlugin* explicit_plugin, const MiddlewareConfig& effective) {
  const bool auth_installed = explicit_plugin != nullptr || enterprise_auth_required(effective.enterprise);
  return auth_installed && effective.enterprise && effective.enterprise->metrics.enabled &&
         !effective.enterprise->metrics.allow_unauthenticated;
}

// The enable_auth toggle plays no part here; check_auth_toggle has to be called separately to
// judge it.
Result<void, VelderError> install_authentication(Router& router, const VelderAuthPlugin* explicit_plugin,
                                                 const std::optional<EnterpriseMiddlewareConfig>& enterprise) {
  if (explicit_plugin != nullptr) {
    if (enterprise_auth_required(enterprise)) {
      obs::emit(obs::Level::Warn, kAssemblyTarget,
                "enterprise.auth.required is set but an explicit VelderAuthPlugin is installed; enterprise.auth is "
                "ignored (the explicit plugin takes precedence)");
    }
    // Returns even when installation fails, so a broken explicit plugin is reported and never
    // replaced by the enterprise one.
    return explicit_plugin->install(router);
  }
  if (!enterprise) return {};
  auto derived = enterprise_auth_plugin(enterprise->auth.jwt_secret_env, enterprise->auth.algorithms,
                                        enterprise->auth.required);
  if (!derived) return unexpected(std::move(derived.error()));
  // `derived` has two levels: the error was handled above, and an empty optional means
  // authentication is not required, so the router is left unchanged and the call succeeds.
  if (!*derived) return {};
  return (*derived)->install(router);
}

}  // namespace verided::velder
