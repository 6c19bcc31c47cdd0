// Velder: the server application object. It holds the configuration, the middleware
// settings, the handler registry, the event bus, the registrations (custom routers,
// WebSocket and SSE routes, event listeners, lifespan hooks, background services) and
// the assembly steps that other parts of the server install at their fixed positions;
// `router()` turns all of it into the one router the server serves.
//
// Assembly order (each "layer" wraps only the routes present at that moment): the API
// channel and route-style endpoints, MCP (5), agent-to-agent (6), custom routers (7),
// WebSocket (8) and SSE (9) routes, the event stream (10), the governance gate (11), the
// metrics route inside authentication (12), authentication (13), the probes (14), the
// middleware stack (15) and the session layer (16, outermost).
//
// Thread safety: registrations and settings run on the owner's thread before the start;
// `router()` only reads and may be called again; the event bus and the handler registry's
// snapshots are shared safely with the runtime's threads.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/application/config.hpp"
#include "velder/error.hpp"
#include "velder/events/event_bus.hpp"
#include "velder/events/sse.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/middleware/middleware_stack.hpp"
#include "velder/router.hpp"
#include "velder/routing/api_router.hpp"
#include "velder/routing/handler.hpp"
#include "velder/routing/openapi.hpp"
#include "velder/routing/route_claims.hpp"
#include "velder/routing/workflow_registry.hpp"

namespace verided::async {
class Runtime;
}

namespace verided::velder {

struct MonitoringConfig {
  bool metrics = true;
  bool audit = false;
  std::string health_path = "/health";
  std::string metrics_path = "/metrics";
  bool allow_unauthenticated = false;
};

struct CustomRouterReg {
  std::string prefix;
  Router router;
  std::vector<std::string> tags;
};

struct PathRouterReg {
  std::string path;
  Router router;
};

// An event listener: receives every event (or those of one type) until the bus closes.
using EventListener = std::function<async::Task<void>(VelderEvent)>;
using LifespanHook = std::function<void()>;

// A long-running service started before the listener binds and stopped after serving.
class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  virtual std::string name() const = 0;
  virtual async::Task<Result<void, VelderError>> start() = 0;
  virtual async::Task<Result<void, VelderError>> stop() = 0;
  // Whether the service reports itself healthy.
  virtual bool is_healthy() const { return true; }
};

class Velder;

// What an assembly step works on.
struct AssemblyContext {
  Router& router;
  // The shared worker limit, when `max_workers` is set.
  std::shared_ptr<async::PermitSemaphore> worker_limit;
  // The middleware settings with the monitoring settings applied.
  const MiddlewareConfig& effective_middleware;
  // Set by the step of position 12 when it mounted the metrics route itself.
  bool metrics_route_mounted = false;
};

// The positions filled by steps installed from outside this component.
enum class AssemblyPosition : std::uint8_t {
  Mcp,                // 5
  A2a,                // 6
  WebSocket,          // 8 (default: merge the registered WebSocket routes)
  Sse,                // 9 (default: merge the registered SSE routes)
  EventStream,        // 10 (default: GET /events/stream on the event bus)
  Governance,         // 11
  MetricsInsideAuth,  // 12
  Authentication,     // 13
  Probes,             // 14
  Session,            // 16
};
inline constexpr std::size_t kAssemblyPositionCount = 10;

using AssemblyStep = std::function<Result<void, VelderError>(const Velder&, AssemblyContext&)>;
// A check run before anything is built (positions 2 and 3: guards and the auth toggle).
using AssemblyCheck = std::function<Result<void, VelderError>(const Velder&)>;
// The routes a position will mount, for the conflict check; an error stops the assembly
// before any later route is claimed.
using ClaimsFn = std::function<Result<std::vector<RouteClaim>, VelderError>(const Velder&)>;

class Velder {
 public:
  Velder();
  explicit Velder(VelderConfig config);

  // ---- configuration ----
  const VelderConfig& config() const { return config_; }
  // Replaces the configuration; a new non-zero event-bus capacity rebuilds the bus.
  void set_config(VelderConfig config);
  const MiddlewareConfig& middleware_config() const { return middleware_; }
  void set_middleware_config(MiddlewareConfig config) { middleware_ = std::move(config); }
  void apply_preset(VelderPreset preset) { middleware_ = MiddlewareConfig::from_preset(preset); }
  const std::optional<MonitoringConfig>& monitoring() const { return monitoring_; }
  void set_monitoring(MonitoringConfig monitoring) { monitoring_ = std::move(monitoring); }
  // The factories of the middleware layers (MiddlewareLayers::defaults() until set).
  void set_middleware_layers(MiddlewareLayers layers) { layers_ = std::move(layers); }
  const MiddlewareLayers& middleware_layers() const { return layers_; }
  // The middleware settings the stack is built with (monitoring applied when enabled).
  MiddlewareConfig effective_middleware_config() const;
  // The largest request body the server reads into memory, whichever road serves it (its
  // own listener, the ASGI engine): the body limit when one is set above the default, else
  // the default limit of the body-reading handlers. Typed handlers collect up to their own
  // larger limit and answer one byte more themselves, so with any of them registered the
  // bound is that far (the other handlers keep their own limit). A longer body is 413.
  std::size_t max_request_body_bytes() const;
  // The health route's path: the monitoring `health_path`, else "/health".
  std::string health_path() const;

  // ---- registrations ----
  void register_handler(HandlerDef def);
  void register_extract_handler(ExtractHandlerDef def);
  void register_endpoint(EndpointDef def);
  const HandlerRegistry& handler_registry() const { return registry_; }
  void mount(std::string prefix, Router router, std::vector<std::string> tags = {});
  void add_websocket_route(std::string path, Router router);
  void add_sse_route(std::string path, Router router);
  // Registers a user SSE route: every client of `GET <path>` gets the stream `factory`
  // returns for it (events/sse.hpp; the factory is shared by all connections and may be called
  // concurrently). Refused with a Config error naming the path when the path breaks the
  // route rules; a path taken by another route is refused when the router is built.
  Result<void, VelderError> register_sse(std::string path, SseStreamFactory factory);
  void on_event(std::optional<std::string> event_type, EventListener listener);
  void on_startup(LifespanHook hook) { startup_hooks_.push_back(std::move(hook)); }
  void on_shutdown(LifespanHook hook) { shutdown_hooks_.push_back(std::move(hook)); }
  void add_background_service(std::shared_ptr<BackgroundService> service) { services_.push_back(std::move(service)); }
  const std::vector<CustomRouterReg>& custom_routers() const { return custom_routers_; }
  const std::vector<PathRouterReg>& websocket_routes() const { return websocket_routes_; }
  const std::vector<PathRouterReg>& sse_routes() const { return sse_routes_; }
  // The workflows the application exposes, each at POST /api/{name} through the runner.
  WorkflowRegistry& workflows() { return workflows_; }
  const WorkflowRegistry& workflows() const { return workflows_; }
  void set_workflow_runner(std::shared_ptr<const WorkflowRunner> runner) { workflow_runner_ = std::move(runner); }
  const std::shared_ptr<const WorkflowRunner>& workflow_runner() const { return workflow_runner_; }
  std::size_t plugin_count() const { return plugin_count_; }
  void set_plugin_count(std::size_t n) { plugin_count_ = n; }
  void set_k8s_probes_enabled(bool enabled) { k8s_probes_enabled_ = enabled; }
  bool k8s_probes_enabled() const { return k8s_probes_enabled_; }
  // Whether an authentication layer will be installed (explicit plugin or enterprise auth).
  void set_auth_installed(bool installed) { auth_installed_ = installed; }
  // The workflow runtime's counters, answered on GET "/metrics" of the API channel.
  void set_runtime_metrics(std::shared_ptr<const observability::RuntimeMetrics> metrics) {
    runtime_metrics_ = std::move(metrics);
  }
  bool auth_installed() const { return auth_installed_; }

  // ---- assembly positions ----
  void set_assembly_step(AssemblyPosition position, AssemblyStep step, ClaimsFn claims = {});
  void set_auth_check(AssemblyCheck check) { auth_check_ = std::move(check); }

  // The event bus; copies share its channel.
  const EventBus& event_bus() const { return *bus_; }

  // Builds the router: the checks, the route claims, then the sixteen positions.
  Result<Router, VelderError> router() const;
  // The same, with the API channel's route list (for the OpenAPI document).
  std::vector<HandlerInfo> handler_infos() const;

  // ---- start-up steps ----
  void log_startup() const;
  // Subscribes one receiver per event listener and spawns its task on the runtime.
  void start_listeners(async::Runtime& runtime);
  void run_startup_hooks();
  void run_shutdown_hooks();
  // Starts the services in order; on a failure stops those already started (newest
  // first) and returns the error.
  async::Task<Result<void, VelderError>> start_background_services();
  // Stops every started service, newest first; returns the first failure (each logged).
  async::Task<Result<void, VelderError>> stop_background_services();

 private:
  Result<void, VelderError> check_router_settings() const;
  Result<void, VelderError> check_route_conflicts() const;
  Result<void, VelderError> claim_reserved_routes(ClaimRegistry& reg) const;
  Result<void, VelderError> claim_registered_routes(ClaimRegistry& reg, const std::set<std::string>& h,
                                                    const std::set<std::string>& e,
                                                    const HandlerRegistrySnapshot& snap) const;
  Result<std::shared_ptr<async::PermitSemaphore>, VelderError> make_worker_limit() const;
  Result<void, VelderError> check_custom_router_prefixes() const;
  Result<void, VelderError> mount_api(Router& router, std::shared_ptr<async::PermitSemaphore> workers) const;
  // The plain handlers of the API channel: the registered ones, then one per workflow.
  Result<std::vector<std::shared_ptr<const HandlerDef>>, VelderError> api_handlers(const HandlerRegistrySnapshot& snap) const;
  Result<void, VelderError> run_step(AssemblyPosition position, AssemblyContext& ctx) const;

  VelderConfig config_;
  MiddlewareConfig middleware_;
  MiddlewareLayers layers_ = MiddlewareLayers::defaults();
  std::optional<MonitoringConfig> monitoring_;
  HandlerRegistry registry_;
  std::optional<EventBus> bus_;
  std::vector<CustomRouterReg> custom_routers_;
  std::vector<PathRouterReg> websocket_routes_;
  std::vector<PathRouterReg> sse_routes_;
  WorkflowRegistry workflows_;
  std::shared_ptr<const WorkflowRunner> workflow_runner_;
  struct ListenerReg {
    std::optional<std::string> event_type;
    EventListener listener;
  };
  std::vector<ListenerReg> listeners_;
  std::vector<LifespanHook> startup_hooks_;
  std::vector<LifespanHook> shutdown_hooks_;
  std::vector<std::shared_ptr<BackgroundService>> services_;
  std::size_t started_services_ = 0;
  std::size_t plugin_count_ = 0;
  bool k8s_probes_enabled_ = false;
  bool auth_installed_ = false;
  std::array<AssemblyStep, kAssemblyPositionCount> steps_{};
  std::array<ClaimsFn, kAssemblyPositionCount> claims_{};
  AssemblyCheck auth_check_;
  std::shared_ptr<const observability::RuntimeMetrics> runtime_metrics_;
};

// The filter of a listener subscribed by event name: the event's type name equals the
// name byte for byte.
bool event_name_filter(const VelderEvent& event, std::string_view name);

// The event-listener task: delivers the bus's events (of one type, when given) to the
// listener until the bus closes. A listener that fell behind logs one WARN with the
// number of events it lost and ends.
async::Task<void> event_listener_task(EventReceiver receiver, std::optional<std::string> event_type,
                                      EventListener listener);

}  // namespace verided::velder
