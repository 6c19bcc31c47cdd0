/*
 * Turns a MiddlewareConfig into layers on a router. The three build functions differ only in the
 * options they pass and in whether the caller is the server's own router, and all end in assemble,
 * which walks the settings in a fixed order and takes its layers, the error handler aside, from a
 * table of factories. A setting that is on but has no factory fails the build rather than being
 * dropped. The steps defined here are coroutines that act before calling next, after awaiting its
 * response, or both, and keep what they need later because the request is moved inward.
 */
#include "velder/middleware/middleware_stack.hpp"

#include <charconv>
#include <chrono>

#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "velder/middleware/auth_guard.hpp"
#include "velder/middleware/middleware_layers.hpp"

namespace verided::velder {

namespace obs = observability;

namespace {

constexpr std::string_view kStackTarget = "verided_velder::middleware::stack";
constexpr std::string_view kMetricsRouteWarning =
    "metrics.allow_unauthenticated is false, but build_middleware_router registers the exposition route after any "
    "layers the caller already applied — it will NOT be gated by them. Use build_middleware_router_with(.., "
    "MiddlewareRouterOptions { skip_metrics_route: true }) and register the route inside your own auth stack, or "
    "use Velder::router(), which does this for you.";

void stack_debug(std::string_view message, std::vector<obs::Field> fields = {}) {
  obs::emit(obs::Level::Debug, kStackTarget, message, std::move(fields));
}

const char* flag(bool b) { return b ? "true" : "false"; }

std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

// Refuses control characters except tab (9), and accepts bytes from 128 up. The unsigned type
// matters for those: as signed values they would be negative and fail the first test.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  }
  return true;
}

VelderError missing_layer(std::string_view setting) {
  return VelderError::config(std::string(setting) +
                             " is switched on, but no layer for it is installed in this server; the server refuses "
                             "to serve without a protection it was configured with. Install the middleware layers "
                             "or switch the setting off");
}

// A Content-Length of decimal digits (an optional leading "+"), if there is one.
std::optional<std::uint64_t> content_length(const Request& request) {
  auto v = request.headers.get("content-length");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  // from_chars takes no plus sign, so one is removed first; a second one makes the parse fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be a number that fits 64 bits: "12" and "+12" give 12, while "+", "12x"
  // and an overflowing value give none.
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// A declared length over the limit is refused before the inner layers run: with a limit of 1000,
// 1000 passes and 1001 gets 413. A request without a usable length passes this test, so the limit
// is also put in the request's extensions, where code that reads the body can find it.
async::Task<Response> run_body_limit(std::uint64_t max_bytes, Request request, Next next) {
  if (auto n = content_length(request); n && *n > max_bytes) co_return Response::text(413, "length limit exceeded");
  request.extensions.body_limit = static_cast<std::size_t>(max_bytes);
  auto inner = next(std::move(request));
  co_return co_await std::move(inner);
}

async::Task<Response> run_header(std::shared_ptr<const std::pair<std::string, std::string>> header, Request request,
                                 Next next) {
  auto inner = next(std::move(request));
  Response response = co_await std::move(inner);
  // Set on the way out, so a response refused by a layer further in carries the header too.
  response.headers.set(header->first, header->second);
  co_return response;
}

async::Task<Response> run_tracing(Request request, Next next) {
  constexpr std::string_view kTarget = "verided_velder::middleware::trace";
  std::string method = request.method;
  // A query may carry an API key or another credential: logs see the path only.
  std::string uri = log_safe_target(request.target);
  obs::emit(obs::Level::Debug, kTarget, "started processing request", {{"method", method}, {"uri", uri}});
  auto start = std::chrono::steady_clock::now();
  auto inner = next(std::move(request));
  Response response = co_await std::move(inner);
  auto latency = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  obs::emit(obs::Level::Debug, kTarget, "finished processing request",
            {{"method", method}, {"uri", uri}, {"status", std::to_string(response.status)},
             {"latency_us", std::to_string(latency.count())}});
  if (response.status >= 500) {
    obs::emit(obs::Level::Error, kTarget, "response failed",
              {{"method", method}, {"uri", uri}, {"status", std::to_string(response.status)}});
  }
  co_return response;
}

// The router is taken by value and layered step by step, so on an error the partly layered one is
// dropped and the caller gets only the error. The order of the blocks is the order of the
// router.layer calls and decides how the layers nest; moving a block changes what a refusal or a
// header covers.
Result<Router, VelderError> assemble(Router router, const MiddlewareConfig& config, MiddlewareRouterOptions options,
                                     bool from_server_router, const MiddlewareLayers& layers) {
  if (config.body_limit) {
    if (!layers.body_limit) return std::unexpected(missing_layer("body_limit"));
    router.layer(layers.body_limit(*config.body_limit));
    stack_debug("body limit middleware enabled", {{"max_bytes", std::to_string(*config.body_limit)}});
  }
  if (config.rate_limit) {
    if (!layers.rate_limit) return std::unexpected(missing_layer("rate_limit"));
    router.layer(layers.rate_limit(*config.rate_limit));
    stack_debug("rate limit middleware enabled", {{"max_requests", std::to_string(config.rate_limit->max_requests)},
                                                  {"window_secs", std::to_string(config.rate_limit->window_secs)}});
  }
  if (config.cors) {
    // Checked before the factory is looked up, and even when any origin is allowed, a case in
    // which cors_layer skips its own check of the list.
    for (const auto& origin : config.cors->allowed_origins) {
      if (!valid_header_value(origin)) {
        return std::unexpected(VelderError::internal("CORS configuration error: " + origin));
      }
    }
    if (!layers.cors) return std::unexpected(missing_layer("cors"));
    auto cors = layers.cors(*config.cors);
    if (!cors) return std::unexpected(VelderError::internal("CORS configuration error: " + cors.error()));
    router.layer(*cors);
    stack_debug("CORS middleware enabled", {{"allow_any_origin", flag(config.cors->allow_any_origin)}});
  }
  const auto& ent = config.enterprise;
  if (ent && ent->audit.enabled) {
    if (!layers.audit) return std::unexpected(missing_layer("enterprise.audit"));
    router.layer(layers.audit(ent->audit));
    stack_debug("audit middleware enabled",
                {{"log_reads", flag(ent->audit.log_reads)}, {"log_writes", flag(ent->audit.log_writes)}});
  }
  if (ent && ent->csrf.enabled) {
    if (!layers.csrf) return std::unexpected(missing_layer("enterprise.csrf"));
    router.layer(layers.csrf(ent->csrf));
    stack_debug("CSRF middleware enabled", {{"allowed_origins", join(ent->csrf.allowed_origins)}});
  }
  // Enterprise settings alone need this factory as well, even if none of their headers turns out
  // to be usable; checking once here covers both loops below.
  if (config.security_headers || ent) {
    if (!layers.response_header) return std::unexpected(missing_layer("security_headers"));
  }
  if (config.security_headers) {
    for (auto& [name, value] : config.security_headers->header_pairs()) router.layer(layers.response_header(name, value));
    stack_debug("security headers middleware enabled");
  }
  if (ent) {
    auto pairs = checked_enterprise_header_pairs(ent->security_headers);
    for (auto& [name, value] : pairs) router.layer(layers.response_header(name, value));
    if (!pairs.empty()) stack_debug("enterprise security headers middleware enabled");
  }
  if (ent && ent->metrics.enabled) {
    if (!layers.metrics) return std::unexpected(missing_layer("enterprise.metrics"));
    if (!options.skip_metrics_route) {
      // The route is added after the layers above, which by the warning's own text do not gate it.
      // The warning does not stop the build, and it is left out for the server router and when
      // unauthenticated access is allowed in the settings.
      if (!from_server_router && !ent->metrics.allow_unauthenticated) {
        obs::emit(obs::Level::Warn, kStackTarget, kMetricsRouteWarning, {{"endpoint", ent->metrics.endpoint}});
      }
      auto added = router.route(ent->metrics.endpoint, MethodRouter::get(metrics_handler()));
      if (!added) return std::unexpected(std::move(added.error()));
    }
    // Added even when the route is skipped here, so requests are measured wherever the exposition
    // route is registered.
    router.layer(layers.metrics(ent->metrics));
    stack_debug("metrics middleware enabled with Prometheus endpoint",
                {{"endpoint", ent->metrics.endpoint}, {"route_registered_here", flag(!options.skip_metrics_route)}});
  }
  if (config.logging) {
    if (!layers.request_tracing) return std::unexpected(missing_layer("logging"));
    router.layer(layers.request_tracing());
    stack_debug("logging middleware enabled");
  }
  if (ent && ent->error_handler.enabled) {
    router.layer(error_handler_layer(ent->error_handler));
    stack_debug("error handler middleware enabled",
                {{"include_request_id", flag(ent->error_handler.include_request_id)}});
  }
  return router;
}

}  // namespace

// add_protection_layers fills the remaining factories: rate limit, CORS, audit, CSRF and metrics.
// A factory left empty makes assemble fail once its setting is on.
MiddlewareLayers MiddlewareLayers::defaults() {
  MiddlewareLayers l;
  l.body_limit = body_limit_layer;
  l.response_header = response_header_layer;
  l.request_tracing = request_tracing_layer;
  add_protection_layers(l);
  return l;
}

Result<Router, VelderError> build_middleware_router(Router router, const MiddlewareConfig& config,
                                                    const MiddlewareLayers& layers) {
  return assemble(std::move(router), config, {}, false, layers);
}

Result<Router, VelderError> build_middleware_router_with(Router router, const MiddlewareConfig& config,
                                                         MiddlewareRouterOptions options,
                                                         const MiddlewareLayers& layers) {
  return assemble(std::move(router), config, options, false, layers);
}

// The one builder that passes true, which turns the metrics route warning off.
Result<Router, VelderError> build_server_middleware_router(Router router, const MiddlewareConfig& config,
                                                           MiddlewareRouterOptions options,
                                                           const MiddlewareLayers& layers) {
  return assemble(std::move(router), config, options, true, layers);
}

// The recorder is looked up at each request, so one installed after the router was built is still
// used. With none, the answer is 200 with an empty body. The lambda is itself a coroutine, so it
// should go on capturing nothing: captures live in the lambda object, not in the coroutine frame.
Handler metrics_handler() {
  return [](Request) -> async::Task<Response> {
    constexpr std::string_view kType = "text/plain; version=0.0.4; charset=utf-8";
    auto* recorder = obs::global_recorder();
    co_return Response::text(200, recorder ? recorder->render() : std::string(), std::string(kType));
  };
}

LayerRef body_limit_layer(std::uint64_t max_bytes) {
  return make_layer("body_limit", [max_bytes](Request request, Next next) {
    return run_body_limit(max_bytes, std::move(request), std::move(next));
  });
}

// The name and value are kept once in shared storage, and each request's coroutine holds a
// reference instead of copying the strings.
LayerRef response_header_layer(std::string name, std::string value) {
  auto header = std::make_shared<const std::pair<std::string, std::string>>(std::move(name), std::move(value));
  return make_layer("response_header", [header](Request request, Next next) {
    return run_header(header, std::move(request), std::move(next));
  });
}

LayerRef request_tracing_layer() {
  return make_layer("request_tracing",
                    [](Request request, Next next) { return run_tracing(std::move(request), std::move(next)); });
}

// An unusable value costs only its own header and a warning naming it, while a bad CORS origin
// fails the whole build. The value itself is not logged.
std::vector<std::pair<std::string, std::string>> checked_enterprise_header_pairs(
    const EnterpriseSecurityHeadersConfig& config) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, value] : config.header_pairs()) {
    if (!valid_header_value(value)) {
      obs::emit(obs::Level::Warn, "verided_velder::middleware::enterprise",
                "security header value is not a valid HTTP header value; skipping this header",
                {{"header", name}, {"error", "failed to parse header value"}});
      continue;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace verided::velder
