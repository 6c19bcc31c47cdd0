// The HTTP API channel: one POST "/api/{name}" route per handler, the routes of extract
// handlers, the health route and the discovery route; the request handlers of those
// routes and of route-style endpoints; the worker limit; and the query-parameter lookup
// that API-key authentication uses. Built once per router build; the routes share the
// records read-only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "core/result.hpp"
#include "velder/events/event_bus.hpp"
#include "velder/router.hpp"
#include "velder/routing/handler.hpp"

namespace verided::observability {
class RuntimeMetrics;
}

namespace verided::velder {

// The server library's version text, answered by the health route.
inline constexpr std::string_view kServerVersion = "4.47.2";
// The body limit of a route that reads the body when no body-limit layer set one.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

struct ApiRouterOptions {
  std::string health_path = "/health";
  std::shared_ptr<async::PermitSemaphore> worker_limit;
  std::size_t max_response_fanout = 65536;
  bool enable_builtin_root_route = true;
  // When given, GET "/metrics" answers the runtime's counters in the Prometheus text format.
  std::shared_ptr<const observability::RuntimeMetrics> runtime_metrics;
};

struct RouteParamInfo {
  std::string name;
  std::string type;
  bool required = true;
  std::optional<std::string> description;
};

struct RouteInfo {
  std::string name;
  std::optional<std::string> description;
  std::string path;
  std::string method;
  std::vector<RouteParamInfo> params;
};

struct ApiRouter {
  Router router;
  std::vector<RouteInfo> routes;
};

Result<ApiRouter, VelderError> build_api_router(const std::vector<std::shared_ptr<const HandlerDef>>& handlers,
                                                const std::vector<ExtractEntry>& extract_handlers,
                                                const ApiRouterOptions& options);

// The layer that holds one permit of the shared worker semaphore while the inner handler
// runs; a request waits (in arrival order) for a free permit and is never refused.
LayerRef worker_limit_layer(std::shared_ptr<async::PermitSemaphore> semaphore);

// The request handler of POST "/api/{name}".
Handler serve_handler(std::shared_ptr<const HandlerDef> def, std::size_t max_response_fanout);
// The request handler of a route-style endpoint.
Handler serve_endpoint(std::shared_ptr<const EndpointDef> endpoint, EventBus bus);
Handler health_handler(std::vector<std::string> route_names, std::string version);
Handler discovery_handler(std::vector<RouteInfo> routes);
Handler runtime_metrics_handler(std::shared_ptr<const observability::RuntimeMetrics> metrics);

// The first query parameter called `name`, form-decoded; none when absent, when its pair
// has no "=", or when its value does not decode to UTF-8.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The JSON body of a request that reads one: an absent content type is an empty object;
// otherwise the failure is the 415, 413 or 400 plain-text answer.
Result<core::json::Json, Response> read_json_body(const Request& request);

}  // namespace verided::velder
