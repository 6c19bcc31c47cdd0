/*
 * Collects an application's handlers, endpoints, routers, streams, workflows and settings, turns
 * them into one HTTP router, and runs the start-up and shutdown steps around it. Registration
 * mostly just stores; conflicts and unusable settings surface when `router()` runs. That method
 * checks the settings, claims routes to find conflicts, builds the API channel, runs the assembly
 * steps in a fixed order and wraps the result in middleware. Handlers sit in a registry read
 * through snapshots, and an event bus carries registrations to listeners. Changing the bus
 * capacity replaces the bus, so settings belong before subscribers.
 */
#include "velder/application/velder.hpp"

#include "velder/application/auth_steps.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "auth/crypto_provider.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "velder/routing/extract_responses.hpp"

namespace verided::velder {

namespace obs = observability;

namespace {

constexpr std::string_view kAppTarget = "verided_velder::velder";
// A counting semaphore admits at most one eighth of the machine word's range.
constexpr std::uint64_t kMaxWorkerPermits = (std::uint64_t(1) << 61) - 1;

// The enum value doubles as the index into steps_ and claims_, so both need room for any position
// that is added.
std::size_t position_index(AssemblyPosition p) { return static_cast<std::size_t>(p); }

const char* flag_text(bool b) { return b ? "true" : "false"; }

// Writes the value as a JSON string, so an empty path or one with control characters stays visible
// in an error message.
std::string quoted(std::string_view s) {
  std::string out;
  core::json::write_string(out, s);
  return out;
}

Result<void, VelderError> check_monitoring_path(std::string_view field, const std::string& value) {
  // Only the first character counts: "/metrics" passes, while "metrics" and an empty string are
  // refused. The emptiness test must come first, because front() on an empty string is undefined.
  if (!value.empty() && value.front() == '/') return {};
  return std::unexpected(VelderError::config(
      fmt::format("MonitoringConfig::{} must begin with '/' (got {}); the router cannot mount a route at a path "
                  "without a leading slash",
                  field, quoted(value))));
}

// Applies the monitoring settings to a copy of the middleware settings.
void apply_monitoring(MiddlewareConfig& mw, const MonitoringConfig& m) {
  // With both features off the enterprise settings stay as they are: monitoring neither creates
  // that block for nothing nor switches off what the application enabled there itself.
  if (!m.metrics && !m.audit) return;
  // Without an enterprise block, one is built for monitoring alone. Its authentication is marked
  // as not required, so turning on metrics does not make the server demand credentials. With audit
  // only, the metrics part is disabled and merely carries a default path.
  if (!mw.enterprise) {
    EnterpriseMiddlewareConfig e;
    e.auth.required = false;
    e.csrf = {};
    e.metrics = {m.metrics, m.metrics ? m.metrics_path : std::string("/metrics"), m.allow_unauthenticated};
    e.error_handler = {false, true, false, {}};
    e.security_headers = EnterpriseSecurityHeadersConfig{};
    e.audit = {m.audit, false, m.audit};
    mw.enterprise = std::move(e);
    return;
  }
  auto& e = *mw.enterprise;
  // Monitoring wins over existing metrics settings, path included: an enterprise endpoint of
  // "/internal" becomes "/metrics" if metrics_path says so.
  if (m.metrics) {
    e.metrics.endpoint = m.metrics_path;
    e.metrics.enabled = true;
    e.metrics.allow_unauthenticated = m.allow_unauthenticated;
  }
  // An audit that is already enabled keeps its own read and write choices; only a disabled one is
  // switched on, logging writes but not reads.
  if (m.audit && !e.audit.enabled) {
    e.audit.enabled = true;
    e.audit.log_writes = true;
    e.audit.log_reads = false;
  }
}

// A handler named `echo` gives "/api/echo". Because the result is a set, two handlers of one name
// give a single path and a single claim.
std::set<std::string> auto_routes_of_handlers(const HandlerRegistrySnapshot& s) {
  std::set<std::string> out;
  for (const auto& h : s.handlers) out.insert("/api/" + h->name);
  return out;
}

std::set<std::string> auto_routes_of_extracts(const HandlerRegistrySnapshot& s) {
  std::set<std::string> out;
  for (const auto& e : s.extract_handlers) {
    // An extraction handler with its own path gets no auto-route; claim_extract_routes covers it
    // instead.
    if (!e.handler->path) out.insert("/api/" + e.handler->name);
  }
  return out;
}

Result<void, VelderError> claim_extract_routes(ClaimRegistry& reg, const HandlerRegistrySnapshot& s) {
  for (const auto& e : s.extract_handlers) {
    if (!e.handler->path) continue;
    // No listed methods means POST, the same rule handler_infos applies, so the claim agrees with
    // the route reported there.
    if (e.handler->methods.empty()) {
      if (auto r = reg.claim(*e.handler->path, "POST", "extract-handler route"); !r) return r;
      continue;
    }
    for (Method m : e.handler->methods) {
      if (auto r = reg.claim(*e.handler->path, method_name(m), "extract-handler route"); !r) return r;
    }
  }
  return {};
}

Result<void, VelderError> claim_auto_routes(ClaimRegistry& reg, const std::set<std::string>& h,
                                            const std::set<std::string>& e) {
  // Both sets iterate in sorted order, plain handlers first, so with several conflicts the same
  // one is reported each time.
  for (const auto* set : {&h, &e}) {
    for (const auto& path : *set) {
      if (auto r = reg.claim(path, "POST", "handler auto-route"); !r) return r;
    }
  }
  return {};
}

}  // namespace

// ---- construction and settings ----

Velder::Velder() : Velder(VelderConfig{}) {}

Velder::Velder(VelderConfig config) : config_(std::move(config)) {
  // A zero capacity gets a working bus of 256 here, yet config_ keeps the zero, so construction
  // succeeds and router() reports the setting later. A capacity the bus refuses also falls back to
  // 256, since other methods dereference bus_ without a test.
  auto bus = EventBus::create(config_.event_bus_capacity == 0 ? 256 : config_.event_bus_capacity);
  if (!bus) bus = EventBus::create(256);
  bus_.emplace(std::move(*bus));
  // Checks 2 and 3 and positions 12 and 13 from the start, so that enterprise settings
  // requiring authentication never serve without it.
  install_authentication_steps(*this);
}

void Velder::set_config(VelderConfig next) {
  std::size_t c = next.event_bus_capacity;
  // The bus is rebuilt only for a non-zero capacity that differs from the stored one. Going from
  // 256 to 1024 replaces it; 256 or 0 leaves it alone, though the 0 is still stored and makes
  // router() fail until it is changed.
  if (c != 0 && c != config_.event_bus_capacity) {
    if (auto bus = EventBus::create(c)) {
      std::size_t live = bus_->receiver_count();
      if (live > 0) {
        obs::emit(obs::Level::Warn, kAppTarget,
                  "event_bus_capacity changed after subscribers attached — a broadcast channel cannot be resized, so "
                  "the bus is rebuilt and those subscribers stop receiving events; re-subscribe via "
                  "Velder.event_bus()",
                  {{"live_subscribers", std::to_string(live)},
                   {"old_capacity", std::to_string(config_.event_bus_capacity)},
                   {"new_capacity", std::to_string(c)}});
      }
      bus_.emplace(std::move(*bus));
    }
  }
  // Stored last, because the comparison and the warning above need the previous capacity.
  config_ = std::move(next);
}

MiddlewareConfig Velder::effective_middleware_config() const {
  // Works on a copy, so middleware_ keeps what the application set and repeated calls do not build
  // on each other. If monitoring is enabled without settings of its own, the defaults of
  // MonitoringConfig apply.
  MiddlewareConfig mw = middleware_;
  if (!config_.enable_monitoring) return mw;
  apply_monitoring(mw, monitoring_.value_or(MonitoringConfig{}));
  return mw;
}

std::size_t Velder::max_request_body_bytes() const {
  auto limit = effective_middleware_config().body_limit;
  // The configured limit can raise this value but not take it below kDefaultBodyLimit. With
  // extraction handlers present it is at least one byte above their collection limit, so a body
  // just over that limit still fits within this maximum.
  std::size_t bytes = std::max<std::size_t>(kDefaultBodyLimit, limit ? static_cast<std::size_t>(*limit) : 0);
  if (!registry_.snapshot()->extract_handlers.empty()) bytes = std::max(bytes, extract::kBodyCollectionLimit + 1);
  return bytes;
}

// Looks at monitoring_ but not at enable_monitoring, so a configured health path takes effect even
// when monitoring is switched off.
std::string Velder::health_path() const { return monitoring_ ? monitoring_->health_path : std::string("/health"); }

// ---- registrations ----

void Velder::register_handler(HandlerDef def) {
  // The name is copied first because `def` is moved away on the next line. The event goes out
  // after the push, so a subscriber reacting to it can already find the handler in the registry.
  std::string name = def.name;
  registry_.push(std::make_shared<const HandlerDef>(std::move(def)));
  bus_->publish(VelderEvent::handler_registered(std::move(name)));
}

void Velder::register_extract_handler(ExtractHandlerDef def) {
  std::string name = def.name;
  registry_.push(ExtractEntry{std::make_shared<const ExtractHandlerDef>(std::move(def)), nullptr, 0});
  bus_->publish(VelderEvent::handler_registered(std::move(name)));
}

// Unlike the two handler registrations, this publishes no event.
void Velder::register_endpoint(EndpointDef def) { registry_.push(std::make_shared<const EndpointDef>(std::move(def))); }

// Accepts any prefix, even "/", which check_custom_router_prefixes refuses only when the router is
// built. The log call reads prefix and tags before they are moved away.
void Velder::mount(std::string prefix, Router router, std::vector<std::string> tags) {
  obs::emit(obs::Level::Info, kAppTarget, "custom router mounted",
            {{"prefix", prefix}, {"tag_count", std::to_string(tags.size())}});
  custom_routers_.push_back({std::move(prefix), std::move(router), std::move(tags)});
}

void Velder::add_websocket_route(std::string path, Router router) {
  websocket_routes_.push_back({std::move(path), std::move(router)});
}

void Velder::add_sse_route(std::string path, Router router) { sse_routes_.push_back({std::move(path), std::move(router)}); }

Result<void, VelderError> Velder::register_sse(std::string path, SseStreamFactory factory) {
  // The router is built before anything is stored, so a failure registers nothing.
  auto router = sse::user_route(path, std::move(factory));
  if (!router) return std::unexpected(std::move(router.error()));
  obs::emit(obs::Level::Info, kAppTarget, "SSE route registered", {{"path", path}});
  add_sse_route(std::move(path), std::move(*router));
  return {};
}

// Only records the listener, which receives nothing until start_listeners subscribes it. Without
// an event type it gets events of every type.
void Velder::on_event(std::optional<std::string> event_type, EventListener listener) {
  listeners_.push_back({std::move(event_type), std::move(listener)});
}

// Replaces both slots, so passing an empty claims function drops an earlier one. An installed step
// also takes the place of run_step's default behaviour for that position.
void Velder::set_assembly_step(AssemblyPosition position, AssemblyStep step, ClaimsFn claims) {
  steps_[position_index(position)] = std::move(step);
  claims_[position_index(position)] = std::move(claims);
}

// ---- route conflicts ----

namespace {

// The auto-routes of plain handlers and workflows against those of extraction handlers,
// and endpoint paths against both: one path may have only one kind of owner.
Result<void, VelderError> check_handler_collisions(const std::set<std::string>& h, const std::set<std::string>& e,
                                                   const HandlerRegistrySnapshot& snap) {
  // A plain handler `echo` and an extraction handler `echo` without a path both map to "/api/echo"
  // and are refused here. Testing this ahead of the claim registry gives the case a message that
  // names the two registration calls.
  for (const auto& path : h) {
    if (e.contains(path)) {
      return std::unexpected(VelderError::route_conflict(fmt::format(
          "handler name collision at '{}' — registered through both Velder.handler and Velder.handler_extract; "
          "pick one",
          path)));
    }
  }
  // Methods are ignored: a GET endpoint at "/api/echo" conflicts with the POST auto-route of
  // `echo`.
  for (const auto& ep : snap.endpoints) {
    if (h.contains(ep->path) || e.contains(ep->path)) {
      return std::unexpected(
          VelderError::route_conflict(fmt::format("endpoint path '{}' conflicts with handler auto-route", ep->path)));
    }
  }
  return {};
}

Result<void, VelderError> claim_all(ClaimRegistry& reg, const Result<std::vector<RouteClaim>, VelderError>& claims) {
  // The claims function may itself have failed; its error is passed on before anything is claimed.
  if (!claims) return std::unexpected(claims.error());
  for (const auto& c : *claims) {
    if (auto r = reg.claim(c); !r) return r;
  }
  return {};
}

// The API channel's own routes (root, health, the handler auto-routes and extraction
// routes), claimed in a registry of their own: they must not collide among themselves.
Result<void, VelderError> claim_api_channel(bool builtin_root, const std::string& health,
                                            const std::set<std::string>& h, const std::set<std::string>& e,
                                            const HandlerRegistrySnapshot& snap) {
  ClaimRegistry api;
  if (builtin_root) {
    if (auto r = api.claim("/", "GET", "reserved framework route"); !r) return r;
  }
  if (auto r = api.claim(health, "GET", "reserved framework route"); !r) return r;
  if (auto r = claim_auto_routes(api, h, e); !r) return r;
  return claim_extract_routes(api, snap);
}

}  // namespace

Result<void, VelderError> Velder::check_route_conflicts() const {
  // One snapshot serves all stages, so they judge the same set of handlers. Workflow names join
  // the plain handlers' paths because api_handlers appends workflows to those handlers. The first
  // conflict found ends the check.
  auto snap = registry_.snapshot();
  auto h = auto_routes_of_handlers(*snap);
  for (const auto& name : workflows_.list()) h.insert("/api/" + name);
  const auto e = auto_routes_of_extracts(*snap);
  if (auto r = check_handler_collisions(h, e, *snap); !r) return r;
  ClaimRegistry reg;
  if (auto r = claim_reserved_routes(reg); !r) return r;
  if (auto r = claim_registered_routes(reg, h, e, *snap); !r) return r;
  // Runs even with enable_api off, when the two stages above skip the API channel's routes, so
  // collisions among those routes surface either way.
  return claim_api_channel(config_.enable_builtin_root_route, health_path(), h, e, *snap);
}

// The framework's routes: the event stream, the API channel's root and health, the
// metrics route, the probes, MCP and agent-to-agent.
Result<void, VelderError> Velder::claim_reserved_routes(ClaimRegistry& reg) const {
  if (auto r = reg.claim("/events/stream", "GET", "reserved framework route"); !r) return r;
  // The root and health paths are reserved only while the API channel is on, which otherwise
  // leaves them free for the application's own routes.
  if (config_.enable_api) {
    if (config_.enable_builtin_root_route) {
      if (auto r = reg.claim("/", "GET", "reserved framework route"); !r) return r;
    }
    if (auto r = reg.claim(health_path(), "GET", "reserved framework route"); !r) return r;
  }
  // The effective settings are needed here: a metrics route that only the monitoring settings
  // switch on must be claimed too.
  auto mw = effective_middleware_config();
  if (mw.enterprise && mw.enterprise->metrics.enabled) {
    if (auto r = reg.claim(mw.enterprise->metrics.endpoint, "GET", "reserved metrics route"); !r) return r;
  }
  if (const auto& probes = claims_[position_index(AssemblyPosition::Probes)]) {
    if (auto r = claim_all(reg, probes(*this)); !r) return r;
  }
  if (config_.enable_mcp) {
    if (auto r = reg.claim("/mcp/message", "POST", "reserved MCP route"); !r) return r;
    if (auto r = reg.claim("/mcp/sse", "GET", "reserved MCP route"); !r) return r;
  }
  if (const auto& a2a = claims_[position_index(AssemblyPosition::A2a)]) {
    if (auto r = claim_all(reg, a2a(*this)); !r) return r;
  }
  return {};
}

// What the application registered: WebSocket and SSE routes, custom routers and, with the
// API channel on, the handler auto-routes, endpoints and extraction routes.
Result<void, VelderError> Velder::claim_registered_routes(ClaimRegistry& reg, const std::set<std::string>& h,
                                                          const std::set<std::string>& e,
                                                          const HandlerRegistrySnapshot& snap) const {
  for (const auto& ws : websocket_routes_) {
    if (auto r = reg.claim(ws.path, "GET", "WebSocket route"); !r) return r;
  }
  for (const auto& sse : sse_routes_) {
    if (auto r = reg.claim(sse.path, "GET", "user SSE route"); !r) return r;
  }
  for (const auto& c : custom_routers_) {
    if (auto r = reg.claim(c.prefix, "ANY", "custom router prefix"); !r) return r;
  }
  // With the API off, handler and endpoint routes are not mounted, so their paths stay free for
  // the WebSocket, SSE and custom routes claimed above.
  if (!config_.enable_api) return {};
  if (auto r = claim_auto_routes(reg, h, e); !r) return r;
  for (const auto& ep : snap.endpoints) {
    // An endpoint without methods claims nothing, whereas an extraction route without methods
    // counts as POST.
    for (Method m : ep->methods) {
      if (auto r = reg.claim(ep->path, method_name(m), "endpoint"); !r) return r;
    }
  }
  return claim_extract_routes(reg, snap);
}

// ---- the router ----

Result<void, VelderError> Velder::run_step(AssemblyPosition position, AssemblyContext& ctx) const {
  const auto& step = steps_[position_index(position)];
  // An installed step replaces the default entirely: one set for WebSocket has to merge
  // websocket_routes_ itself, or they are not mounted. Without a step, a position that has no
  // default below succeeds and does nothing.
  if (step) return step(*this, ctx);
  if (position == AssemblyPosition::WebSocket) {
    for (const auto& ws : websocket_routes_) {
      if (auto r = ctx.router.merge(ws.router); !r) return r;
    }
  } else if (position == AssemblyPosition::Sse) {
    for (const auto& sse : sse_routes_) {
      if (auto r = ctx.router.merge(sse.router); !r) return r;
    }
  } else if (position == AssemblyPosition::EventStream) {
    return ctx.router.merge(sse::event_stream_router(*bus_));
  }
  return {};
}

// The settings a router cannot be built with.
Result<void, VelderError> Velder::check_router_settings() const {
  if (auto provider = auth::ensure_jwt_crypto_provider(); !provider) {
    return std::unexpected(VelderError::config(auth::crypto_provider_unusable_message(provider.error())));
  }
  // An installed check decides alone and replaces the plain test below. Without one, only an
  // explicit true in enable_auth demands an installed authentication layer; unset and false both
  // pass.
  if (auth_check_) {
    if (auto r = auth_check_(*this); !r) return std::unexpected(std::move(r.error()));
  } else if (config_.enable_auth == std::optional<bool>(true) && !auth_installed_) {
    return std::unexpected(VelderError::config(
        "enable_auth = true but no authentication layer would be installed (no auth plugin and no enterprise auth "
        "settings); install one or set enable_auth to None"));
  }
  // Both paths are tested whenever monitoring settings exist, even with enable_monitoring off,
  // when health_path() still uses them.
  if (monitoring_) {
    if (auto r = check_monitoring_path("health_path", monitoring_->health_path); !r) return std::unexpected(r.error());
    if (auto r = check_monitoring_path("metrics_path", monitoring_->metrics_path); !r) return std::unexpected(r.error());
  }
  if (config_.event_bus_capacity == 0) {
    return std::unexpected(VelderError::config(
        "event_bus_capacity must be at least 1: a zero-capacity broadcast channel cannot be constructed, so the "
        "value could not be applied"));
  }
  if (config_.mcp_max_response_fanout == 0) {
    return std::unexpected(VelderError::config(
        "mcp_max_response_fanout must be at least 1: a zero ceiling rejects every non-empty MCP tool result, so the "
        "MCP channel would answer nothing"));
  }
  return {};
}

// The shared worker limit, none when `max_workers` is unset.
Result<std::shared_ptr<async::PermitSemaphore>, VelderError> Velder::make_worker_limit() const {
  // An unset limit yields a null pointer, which users of the result must read as no cap. Otherwise
  // one semaphore is created per call and shared, so the cap counts across the routes it covers
  // and not for each route separately.
  if (config_.max_workers) {
    if (*config_.max_workers == 0) {
      return std::unexpected(VelderError::config(
          "max_workers = 0 would block every handler request forever (a zero-permit semaphore is never "
          "acquirable); use None for no limit, or a positive value for a real cap"));
    }
    // The bound is inclusive: 2^61 - 1 is accepted, while 2^61 is refused before it reaches the
    // semaphore.
    if (*config_.max_workers > kMaxWorkerPermits) {
      return std::unexpected(VelderError::config(fmt::format(
          "max_workers = {} exceeds the largest worker cap ({}); use None for no limit", *config_.max_workers,
          kMaxWorkerPermits)));
    }
    return async::PermitSemaphore::create(*config_.max_workers);
  }
  return nullptr;
}

Result<void, VelderError> Velder::check_custom_router_prefixes() const {
  for (const auto& c : custom_routers_) {
    if (c.prefix == "/") {
      return std::unexpected(VelderError::config(
          "a custom router cannot be mounted at \"/\": nest it under a prefix such as \"/app\""));
    }
  }
  return {};
}

// The API channel's routes, or nothing (with a log line) when the API is disabled.
Result<void, VelderError> Velder::mount_api(Router& router, std::shared_ptr<async::PermitSemaphore> workers) const {
  auto snap = registry_.snapshot();
  auto handlers = api_handlers(*snap);
  if (!handlers) return std::unexpected(std::move(handlers.error()));
  ApiRouterOptions options{health_path(), workers, config_.max_response_fanout, config_.enable_builtin_root_route,
                           runtime_metrics_};
  // Built even with the API off, so handlers the builder rejects make router() fail in both cases;
  // with the API off the result is then dropped.
  auto api = build_api_router(*handlers, snap->extract_handlers, options);
  if (!api) return std::unexpected(std::move(api.error()));
  if (config_.enable_api) {
    router = std::move(api->router);
    for (const auto& ep : snap->endpoints) {
      MethodRouter m;
      for (Method method : ep->methods) m.add(method, serve_endpoint(ep, *bus_));
      if (workers) m.layer(worker_limit_layer(workers));
      if (ep->guard) m.layer(auth_guard_layer(ep->guard));
      if (auto r = router.route(ep->path, std::move(m)); !r) return std::unexpected(std::move(r.error()));
    }
  } else {
    obs::emit(obs::Level::Info, kAppTarget,
              "config.enable_api = false — the HTTP API channel is not mounted: /api/{name}, route-style endpoints, "
              "GET /health and GET / are absent. MCP, K8s probes, /metrics, /events/stream, WebSocket/SSE routes and "
              "custom routers are unaffected.");
  }
  return {};
}

Result<std::vector<std::shared_ptr<const HandlerDef>>, VelderError> Velder::api_handlers(
    const HandlerRegistrySnapshot& snap) const {
  // With no workflows, or with neither a runner nor the API channel, the plain handlers are
  // enough. A missing runner is therefore an error only when workflows exist and the API is on.
  if (workflows_.count() == 0 || (!workflow_runner_ && !config_.enable_api)) return snap.handlers;
  if (!workflow_runner_) {
    return std::unexpected(VelderError::config(
        "workflows are registered but no workflow runner is installed, so POST /api/{name} could not run them; "
        "install one with Velder::set_workflow_runner"));
  }
  // The snapshot is const, so its list is copied before the workflow handlers are appended; the
  // registry itself does not gain them.
  auto handlers = snap.handlers;
  for (auto& def : workflow_handler_defs(workflows_, workflow_runner_)) handlers.push_back(std::move(def));
  return handlers;
}

// Each call builds a new router and, when max_workers is set, a new semaphore, so two routers from
// one Velder do not share a worker cap. The first failing check or step ends the build with its
// error.
Result<Router, VelderError> Velder::router() const {
  if (auto r = check_router_settings(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_route_conflicts(); !r) return std::unexpected(std::move(r.error()));
  auto workers = make_worker_limit();
  if (!workers) return std::unexpected(std::move(workers.error()));
  if (auto r = check_custom_router_prefixes(); !r) return std::unexpected(std::move(r.error()));
  Router router;
  // Must come before the steps and nested routers below: mount_api assigns to `router` instead of
  // merging into it, so routes added earlier would be lost.
  if (auto r = mount_api(router, *workers); !r) return std::unexpected(std::move(r.error()));
  const MiddlewareConfig effective = effective_middleware_config();
  // The context carries state from step to step. Its flag metrics_route_mounted starts false, and
  // its value after the steps is handed to the middleware build below.
  AssemblyContext ctx{router, *workers, effective, false};
  if (config_.enable_mcp) {
    if (auto r = run_step(AssemblyPosition::Mcp, ctx); !r) return std::unexpected(std::move(r.error()));
  }
  if (config_.enable_a2a) {
    if (auto r = run_step(AssemblyPosition::A2a, ctx); !r) return std::unexpected(std::move(r.error()));
  }
  for (const auto& c : custom_routers_) {
    if (auto r = router.nest(c.prefix, c.router); !r) return std::unexpected(std::move(r.error()));
  }
  // A step finds only what earlier positions have put into the router: the stream routes are there
  // when Authentication runs, the probes are not yet. Reordering the list changes what a step can
  // act on.
  for (AssemblyPosition p : {AssemblyPosition::WebSocket, AssemblyPosition::Sse, AssemblyPosition::EventStream,
                             AssemblyPosition::Governance, AssemblyPosition::MetricsInsideAuth,
                             AssemblyPosition::Authentication, AssemblyPosition::Probes}) {
    if (auto r = run_step(p, ctx); !r) return std::unexpected(std::move(r.error()));
  }
  // The build consumes `router` and its result is assigned back, so the Session step that follows
  // works on a router that already has its middleware.
  auto stacked = build_server_middleware_router(std::move(router), effective,
                                                MiddlewareRouterOptions{ctx.metrics_route_mounted}, layers_);
  if (!stacked) return std::unexpected(std::move(stacked.error()));
  router = std::move(*stacked);
  if (auto r = run_step(AssemblyPosition::Session, ctx); !r) return std::unexpected(std::move(r.error()));
  return std::move(router);
}

// Lists what is registered, not what is mounted: entries appear even with enable_api off. Custom
// routers, WebSocket routes and SSE routes are left out.
std::vector<HandlerInfo> Velder::handler_infos() const {
  std::vector<HandlerInfo> out;
  auto snap = registry_.snapshot();
  for (const auto& h : snap->handlers) out.push_back({"/api/" + h->name, "POST", h->description, {}});
  for (const auto& name : workflows_.sorted_names())
    out.push_back({"/api/" + name, "POST", workflows_.get(name)->description, {}});
  for (const auto& e : snap->extract_handlers) {
    const auto& d = *e.handler;
    if (!d.path) {
      out.push_back({"/api/" + d.name, "POST", d.description, {}});
      continue;
    }
    // An empty method list gives one POST entry and leaves the loop below nothing to do; a list of
    // GET and PUT gives two entries.
    if (d.methods.empty()) out.push_back({*d.path, "POST", d.description, {}});
    for (Method m : d.methods) out.push_back({*d.path, std::string(method_name(m)), d.description, {}});
  }
  for (const auto& ep : snap->endpoints) {
    for (Method m : ep->methods) out.push_back({ep->path, std::string(method_name(m)), std::nullopt, {}});
  }
  return out;
}

// ---- start-up steps ----

void Velder::log_startup() const {
  auto snap = registry_.snapshot();
  // These are the settings as configured, not the effective ones, so what monitoring adds does not
  // show in this log entry.
  const auto& mw = middleware_;
  obs::emit(obs::Level::Info, kAppTarget, "Velder starting",
            {{"handler_count", std::to_string(snap->handlers.size())},
             {"plugin_count", std::to_string(plugin_count_)},
             {"background_service_count", std::to_string(services_.size())},
             {"custom_router_count", std::to_string(custom_routers_.size())},
             {"k8s_probes_enabled", flag_text(k8s_probes_enabled_)},
             {"api_enabled", flag_text(config_.enable_api)},
             {"cli_enabled", flag_text(config_.enable_cli)},
             {"mcp_enabled", flag_text(config_.enable_mcp)},
             {"mcp_ingress", std::string(config_.mcp_ingress_status().text())},
             {"middleware_cors", flag_text(mw.cors.has_value())},
             {"middleware_logging", flag_text(mw.logging)},
             {"middleware_rate_limit", flag_text(mw.rate_limit.has_value())},
             {"middleware_body_limit", flag_text(mw.body_limit.has_value())},
             {"middleware_security_headers", flag_text(mw.security_headers.has_value())},
             {"bind_address", fmt::format("{}:{}", config_.host, config_.port)}});
  // Only these two literal spellings are recognised; any other host value logs no notice.
  if (config_.host == "0.0.0.0" || config_.host == "::") {
    obs::emit(obs::Level::Info, kAppTarget, "the server listens on every network interface",
              {{"host", config_.host}});
  }
  for (const auto& h : snap->handlers) {
    obs::emit(obs::Level::Info, kAppTarget, "registered handler",
              {{"handler", h->name}, {"params", std::to_string(h->handler->params().size())}});
  }
  for (const auto& c : custom_routers_) {
    std::string tags;
    // Puts a comma before every tag but the first: "a" and "b" become "a,b".
    for (std::size_t i = 0; i < c.tags.size(); ++i) tags += (i ? "," : "") + c.tags[i];
    obs::emit(obs::Level::Info, kAppTarget, "custom router mounted", {{"prefix", c.prefix}, {"tags", tags}});
  }
}

void Velder::start_listeners(async::Runtime& runtime) {
  // subscribe() is evaluated here, so the subscription exists before the spawned task first runs.
  // Every call spawns another task per listener, so a second call would deliver each event twice.
  // A later bus rebuild in set_config cuts these listeners off.
  for (const auto& l : listeners_) runtime.spawn(event_listener_task(bus_->subscribe(), l.event_type, l.listener));
}

namespace {

void run_hooks(std::vector<LifespanHook>& hooks, std::string_view event) {
  if (hooks.empty()) return;
  obs::emit(obs::Level::Info, kAppTarget, event, {{"count", std::to_string(hooks.size())}});
  // The list is emptied before the first hook runs, so a hook runs once even if this is called
  // again. A hook registered from inside another waits for the next call and does not disturb the
  // list being walked.
  auto taken = std::move(hooks);
  hooks.clear();
  for (auto& hook : taken) hook();
}

}  // namespace

void Velder::run_startup_hooks() { run_hooks(startup_hooks_, "velder.lifespan.startup"); }
void Velder::run_shutdown_hooks() { run_hooks(shutdown_hooks_, "velder.lifespan.shutdown"); }

async::Task<Result<void, VelderError>> Velder::start_background_services() {
  // Services start one at a time, each awaited before the next. started_services_ counts those
  // running from the front of the list, so a second call continues after them.
  for (std::size_t i = started_services_; i < services_.size(); ++i) {
    auto start = services_[i]->start();
    auto started = co_await std::move(start);
    if (!started) {
      obs::emit(obs::Level::Error, "verided_velder::background", "background service failed to start",
                {{"service", services_[i]->name()}, {"error", started.error().message()}});
      // Rolls back what did start. If the third of three services fails, started_services_ is 2,
      // so the second and then the first are stopped, but not the failing one. Rollback errors are
      // logged there and dropped here; the caller gets the start error.
      auto stop = stop_background_services();
      (void)co_await std::move(stop);
      co_return std::unexpected(std::move(started.error()));
    }
    started_services_ = i + 1;
  }
  co_return Result<void, VelderError>{};
}

async::Task<Result<void, VelderError>> Velder::stop_background_services() {
  std::optional<VelderError> first;
  while (started_services_ > 0) {
    // Walks backwards, so the service started last stops first. The counter drops before the
    // await, so a service whose stop fails is not tried again and the loop still ends.
    auto& service = services_[--started_services_];
    auto stop = service->stop();
    auto stopped = co_await std::move(stop);
    if (!stopped) {
      obs::emit(obs::Level::Error, "verided_velder::background", "background service failed to stop",
                {{"service", service->name()}, {"error", stopped.error().message()}});
      // Only the first failure is returned; later ones are just logged, and the remaining services
      // are stopped regardless.
      if (!first) first = std::move(stopped.error());
    }
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return Result<void, VelderError>{};
}

bool event_name_filter(const VelderEvent& event, std::string_view name) { return event.type_name() == name; }

// Serves one listener for as long as its receiver delivers. The parameters are taken by value
// because the coroutine outlives the call that created it, and references could dangle.
async::Task<void> event_listener_task(EventReceiver receiver, std::optional<std::string> event_type,
                                      EventListener listener) {
  for (;;) {
    auto next = receiver.recv();
    EventReceiver::Outcome outcome = co_await std::move(next);
    if (auto* lagged = std::get_if<EventReceiver::Lagged>(&outcome)) {
      obs::emit(obs::Level::Warn, "verided_velder::events",
                "event listener fell behind the event bus and lost events; the listener ends",
                {{"skipped", std::to_string(lagged->skipped)}, {"event_type", event_type.value_or("")}});
      co_return;
    }
    auto* event = std::get_if<VelderEvent>(&outcome);
    // Any outcome other than an event or a lag ends the task without a log entry.
    if (!event) co_return;
    // A filtered-out event has already been taken from the receiver, so unwanted types do not pile
    // up.
    if (event_type && !event_name_filter(*event, *event_type)) continue;
    // The listener is awaited before the next recv, so it handles one event at a time. A slow one
    // delays its own receiver and can run into the lag case above.
    auto delivered = listener(std::move(*event));
    co_await std::move(delivered);
  }
}

}  // namespace verided::velder
