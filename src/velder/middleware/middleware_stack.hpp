// The request-protection stack: wraps every route of a router in the layers that a
// MiddlewareConfig switches on, in one fixed order (outermost first: error handler,
// request tracing, metrics counting, enterprise security headers, fixed security headers,
// CSRF, audit, CORS, global rate limit, body limit). Each layer is made by a factory of
// MiddlewareLayers, so that the layers themselves may live in a component above this one;
// a layer the configuration switches on whose factory is absent refuses the build (the
// stack never serves with a protection silently missing).
#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/router.hpp"

namespace verided::velder {

struct MiddlewareLayers {
  // Default: body_limit_layer below.
  std::function<LayerRef(std::uint64_t max_bytes)> body_limit;
  std::function<LayerRef(const RateLimitConfig&)> rate_limit;
  // The error is the offending origin entry.
  std::function<Result<LayerRef, std::string>(const CorsConfig&)> cors;
  std::function<LayerRef(const AuditMiddlewareConfig&)> audit;
  std::function<LayerRef(const CsrfConfig&)> csrf;
  // Default: response_header_layer below.
  std::function<LayerRef(std::string name, std::string value)> response_header;
  // The metrics counting layer over the shared metrics state.
  std::function<LayerRef(const MetricsConfig&)> metrics;
  // Default: request_tracing_layer below.
  std::function<LayerRef()> request_tracing;

  // Every layer filled (the protection layers come from middleware_layers.hpp).
  static MiddlewareLayers defaults();
};

struct MiddlewareRouterOptions {
  bool skip_metrics_route = false;
};

Result<Router, VelderError> build_middleware_router(Router router, const MiddlewareConfig& config,
                                                    const MiddlewareLayers& layers = MiddlewareLayers::defaults());
Result<Router, VelderError> build_middleware_router_with(Router router, const MiddlewareConfig& config,
                                                         MiddlewareRouterOptions options,
                                                         const MiddlewareLayers& layers = MiddlewareLayers::defaults());
// The server assembly's form: `from_server_router` silences the metrics-route warning.
Result<Router, VelderError> build_server_middleware_router(Router router, const MiddlewareConfig& config,
                                                           MiddlewareRouterOptions options, const MiddlewareLayers& layers);

// GET on the metrics route: the process-wide registry in the Prometheus text format
// (an empty body before one is installed).
Handler metrics_handler();

// A Content-Length above the limit is refused with 413 at once; any other body longer
// than the limit is refused by the handler that reads it.
LayerRef body_limit_layer(std::uint64_t max_bytes);
// Sets a header on every response that passes, replacing any of that name.
LayerRef response_header_layer(std::string name, std::string value);
// DEBUG events at the start and end of each request; ERROR for a 5xx.
LayerRef request_tracing_layer();

// The enterprise header pairs whose values are valid header values; the others are
// dropped with a WARN.
std::vector<std::pair<std::string, std::string>> checked_enterprise_header_pairs(
    const EnterpriseSecurityHeadersConfig& config);

}  // namespace verided::velder
