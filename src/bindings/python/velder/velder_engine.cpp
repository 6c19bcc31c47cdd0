/*
 * Collects application settings from Python and turns them into a VelderBinding, either through a
 * builder or directly as an engine object. Builder setters check and store values; nothing is
 * created until builder_build, which constructs the binding, caches the middleware settings in it,
 * writes the address and drain timeout into its configuration, and finally wires the callbacks.
 * That order matters, because the startup callback runs last but for the shutdown settings and can
 * still abort the build. The engine path creates its binding at once and serves only to register
 * handlers on it. Both paths share the preset and bind address checks, which report bad input as
 * ValueError.
 */
#include "bindings/python/velder/velder_engine.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/ffi_validation/ffi_validation.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/velder/middleware_classes.hpp"
#include "bindings/python/velder/velder_app.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"

namespace verided::py::velder {

using auth::PyAuthGuard;

namespace obs = verided::observability;

namespace {

using core::text_forms::string_debug;

const char* lower_bool(bool b) { return b ? "true" : "false"; }

std::expected<verided::velder::VelderPreset, ErrorValue> preset_named(std::string_view name) {
  if (auto p = verided::velder::parse_preset(name)) return *p;
  return std::unexpected(value_error("preset must be one of: none, lightweight, standard, saas, enterprise; got " +
                                     string_debug(name)));
}

std::expected<void, ErrorValue> check_bind(std::string_view addr) {
  if (auto ok = ffi_validation::validate_bind_address(addr); !ok) return std::unexpected(value_error(ok.error()));
  return {};
}

// Display spelling for the builder's repr, as in "SaaS" where the preset argument is written
// "saas". The return after the switch covers a value outside the enumerators.
std::string_view preset_title(verided::velder::VelderPreset p) {
  switch (p) {
    case verided::velder::VelderPreset::None: return "None";
    case verided::velder::VelderPreset::Lightweight: return "Lightweight";
    case verided::velder::VelderPreset::Standard: return "Standard";
    case verided::velder::VelderPreset::Saas: return "SaaS";
    case verided::velder::VelderPreset::Enterprise: return "Enterprise";
  }
  return "None";
}

// ---- builder setters

PyVelderEngineBuilder make_builder() { return {}; }

// An unknown name returns before the assignment, so the preset chosen earlier stays in place.
std::expected<void, ErrorValue> builder_preset(PyVelderEngineBuilder& self, std::string preset) {
  auto p = preset_named(preset);
  if (!p) return std::unexpected(std::move(p.error()));
  self.preset = *p;
  return {};
}

std::expected<void, ErrorValue> builder_bind(PyVelderEngineBuilder& self, std::string addr) {
  if (auto ok = check_bind(addr); !ok) return ok;
  self.bind = std::move(addr);
  self.bind_set = true;
  return {};
}

void builder_config(PyVelderEngineBuilder& self, PyVelderConfig config) { self.config = std::move(config.config); }
void builder_enterprise(PyVelderEngineBuilder& self, PyEnterpriseMiddlewareConfig config) {
  self.enterprise = std::move(config.config);
}
void builder_middleware(PyVelderEngineBuilder& self, PyMiddlewareConfig config) { self.middleware = std::move(config.config); }
void builder_on_request(PyVelderEngineBuilder& self, PyRef callback) { self.on_request = std::move(callback); }
void builder_on_response(PyVelderEngineBuilder& self, PyRef callback) { self.on_response = std::move(callback); }

// TypeError for an `async def` lifespan callback: it would never be awaited.
std::expected<void, ErrorValue> refuse_coroutine(PyObject* callback, std::string_view kind) {
  // Each step runs only if the one before gave an object, so a failed import, attribute lookup or
  // call ends in an empty `answer`, and the single test below reports whichever Python exception
  // is pending.
  PyRef inspect = pycall::import_module("inspect");
  PyRef check = inspect ? pycall::attr(inspect.get(), "iscoroutinefunction") : PyRef();
  PyRef answer = check ? pycall::call1(check.get(), callback) : PyRef();
  if (!answer) return std::unexpected(pending_error());
  if (PyObject_IsTrue(answer.get()) == 1)
    return std::unexpected(type_error(fmt::format(
        "async lifespan {} callback is not supported in this binding -- use a sync def function; asynchronous "
        "lifespan support is tracked in the server's issue list",
        kind)));
  return {};
}

// An argument left out and an explicit None both count as not given.
bool callback_given(const PyRef& r) { return r && r.get() != Py_None; }

// Both callbacks are checked before either is stored, so a refused shutdown callback also leaves
// the startup one unchanged. A callback not given keeps its earlier value: lifespan(startup=f)
// followed by lifespan(shutdown=g) ends with both set, and None cannot clear one.
std::expected<void, ErrorValue> builder_lifespan(PyVelderEngineBuilder& self, PyRef startup, PyRef shutdown) {
  if (callback_given(startup))
    if (auto ok = refuse_coroutine(startup.get(), "startup"); !ok) return ok;
  if (callback_given(shutdown))
    if (auto ok = refuse_coroutine(shutdown.get(), "shutdown"); !ok) return ok;
  if (callback_given(startup)) self.lifespan_startup = std::move(startup);
  if (callback_given(shutdown)) self.lifespan_shutdown = std::move(shutdown);
  return {};
}

// Sets the wait for the lifespan shutdown callback, which is separate from the connection drain
// time set by builder_graceful_timeout. Zero is refused here and leaves the earlier value in
// place.
std::expected<void, ErrorValue> builder_shutdown_timeout(PyVelderEngineBuilder& self, CountArg<std::uint64_t> secs) {
  if (secs == 0) return std::unexpected(value_error("shutdown_timeout_secs must be > 0; pass at least 1 second"));
  self.shutdown_timeout_secs = secs;
  return {};
}

// Unlike the setter above, this one accepts zero and passes it on to the server configuration
// during the build.
void builder_graceful_timeout(PyVelderEngineBuilder& self, CountArg<std::uint64_t> secs) {
  self.graceful_shutdown_timeout_secs = secs;
}

// Optional parts appear only as true or false, never with their contents, and the two timeouts are
// left out. Since a build moves the callbacks out of the builder, they read false afterwards.
std::string builder_repr(const PyVelderEngineBuilder& self) {
  return fmt::format(
      "VelderEngineBuilder(preset={}, bind={}, config={}, enterprise={}, middleware={}, on_request={}, "
      "on_response={}, lifespan_startup={}, lifespan_shutdown={})",
      preset_title(self.preset), string_debug(self.bind), lower_bool(self.config.has_value()),
      lower_bool(self.enterprise.has_value()), lower_bool(self.middleware.has_value()), lower_bool(bool(self.on_request)),
      lower_bool(bool(self.on_response)), lower_bool(bool(self.lifespan_startup)),
      lower_bool(bool(self.lifespan_shutdown)));
}

// ---- build

// The configuration the application is constructed with (steps of `build` 5).
std::optional<verided::velder::VelderConfig> construction_config(const PyVelderEngineBuilder& self) {
  // An explicit configuration wins over the address here; builder_build writes the address over it
  // later if bind() was called.
  if (self.config) return self.config;
  if (self.bind == "0.0.0.0:3000") return std::nullopt;
  auto hp = split_host_port(self.bind);
  if (!hp) return std::nullopt;
  verided::velder::VelderConfig cfg;
  cfg.host = std::move(hp->host);
  cfg.port = hp->port;
  return cfg;
}

// The most specific source wins: the builder's own enterprise setting, then the one inside the
// middleware configuration, then the preset's. A custom middleware configuration without an
// enterprise part therefore still receives the preset's.
std::optional<verided::velder::EnterpriseMiddlewareConfig> chosen_enterprise(const PyVelderEngineBuilder& self,
                                                                    const verided::velder::MiddlewareConfig& chosen,
                                                                    const verided::velder::MiddlewareConfig& preset) {
  if (self.enterprise) return self.enterprise;
  if (chosen.enterprise) return chosen.enterprise;
  return preset.enterprise;
}

// Changes a copy of the current configuration and hands it back through set_config, so fields that
// `change` does not touch keep their values. The read and the write happen under one hold of the
// application's lock, and with_inner's errors are passed on.
std::expected<void, ErrorValue> update_config(VelderBinding& b, const auto& change) {
  return b.with_inner([&](verided::velder::Velder& app) {
    verided::velder::VelderConfig cfg = app.config();
    change(cfg);
    app.set_config(std::move(cfg));
  });
}

// Steps 11 to 13: the hooks subscribed, the startup callback run, the shutdown one stored.
std::expected<void, ErrorValue> wire_callbacks(PyVelderEngineBuilder& self, const PyVelder& app) {
  // Each callback is moved out of the builder as it is used, so a second build() on the same
  // builder wires none of them unless they are set again. The timeouts are plain values and stay.
  if (PyRef hook = std::exchange(self.on_request, PyRef()))
    if (auto ok = subscribe_python_callback(app, "handler_called", std::move(hook)); !ok) return ok;
  if (PyRef hook = std::exchange(self.on_response, PyRef()))
    if (auto ok = subscribe_python_callback(app, "handler_completed", std::move(hook)); !ok) return ok;
  // Runs before the shutdown callback is stored, so a startup that raises leaves no shutdown
  // callback on the binding.
  if (PyRef startup = std::exchange(self.lifespan_startup, PyRef())) {
    obs::emit(obs::Level::Info, kLogTarget, "velder.engine.lifespan.startup", {});
    // Only failure matters; the callback's return value is dropped. The pending Python exception
    // is taken as text and comes back as a RuntimeError, which makes build() fail.
    if (!pycall::call0(startup.get())) {
      std::string text = take_pending_exception_str();
      obs::emit(obs::Level::Warn, kLogTarget, "lifespan startup callback raised; aborting build", {{"error", text}});
      return std::unexpected(runtime_error("lifespan startup callback raised: " + text));
    }
  }
  if (PyRef shutdown = std::exchange(self.lifespan_shutdown, PyRef())) {
    std::lock_guard lock(app.binding->lifespan_mu);
    app.binding->lifespan_shutdown = std::move(shutdown);
  }
  // Without this setting the value stays as VelderBinding::create copied it from the construction
  // configuration. The builder's graceful timeout is written after that copy and so does not
  // change it.
  if (self.shutdown_timeout_secs) {
    std::lock_guard lock(app.binding->lifespan_mu);
    app.binding->lifespan_shutdown_timeout_secs = *self.shutdown_timeout_secs;
  }
  return {};
}

std::expected<PyVelder, ErrorValue> builder_build(PyVelderEngineBuilder& self) {
  const verided::velder::MiddlewareConfig preset_config = verided::velder::MiddlewareConfig::from_preset(self.preset);
  verided::velder::MiddlewareConfig chosen = self.middleware ? *self.middleware : preset_config;
  // Worked out while `chosen` still holds its own enterprise part, which is one of the candidates,
  // and put back into `chosen` further down.
  std::optional<verided::velder::EnterpriseMiddlewareConfig> enterprise = chosen_enterprise(self, chosen, preset_config);
  auto binding = VelderBinding::create(construction_config(self), self.preset, PyRef());
  if (!binding) return std::unexpected(std::move(binding.error()));
  VelderBinding& b = **binding;
  if (enterprise) chosen.enterprise = std::move(enterprise);
  {
    // Only cached here, not applied: take_for_serving copies these settings into the application
    // when it is taken to be served.
    std::lock_guard lock(b.middleware_mu);
    b.middleware_config = std::move(chosen);
  }
  if (self.bind_set)
    if (auto hp = split_host_port(self.bind)) {
      auto ok = update_config(b, [&](verided::velder::VelderConfig& cfg) {
        cfg.host = hp->host;
        cfg.port = hp->port;
      });
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
  // Written last, so it overrides the drain time of a configuration given through config().
  if (self.graceful_shutdown_timeout_secs) {
    auto ok = update_config(b, [&](verided::velder::VelderConfig& cfg) {
      cfg.graceful_shutdown_timeout_secs = *self.graceful_shutdown_timeout_secs;
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  // Ownership moves into `app`. If the wiring below fails, `app` holds the last reference in this
  // function and releases it on return.
  PyVelder app{std::move(*binding)};
  if (auto ok = wire_callbacks(self, app); !ok) return std::unexpected(std::move(ok.error()));
  return app;
}

constexpr const char* kBuilderDoc =
    "Builder of a fully wired ``Velder``.\n"
    "\n"
    "Collects Python-side configuration and produces a fully wired ``Velder`` at ``.build()``.\n"
    "Request and response hooks are observation-only: they fire on the HandlerCalled and\n"
    "HandlerCompleted events of the application's event bus after dispatch and can neither\n"
    "change the request nor short-circuit the response (transforming middleware goes through\n"
    "``MiddlewareConfig`` and ``.middleware()``). Lifespan callbacks must be synchronous:\n"
    "coroutine functions are refused with TypeError when ``.lifespan()`` is called. The\n"
    "startup callback runs once, inside ``build()``.";

// ---- engine

std::expected<PyVelderEngine, ErrorValue> make_engine(std::string preset, std::string bind,
                                                      std::optional<PyEnterpriseMiddlewareConfig> enterprise) {
  if (auto ok = check_bind(bind); !ok) return std::unexpected(std::move(ok.error()));
  auto p = preset_named(preset);
  if (!p) return std::unexpected(std::move(p.error()));
  auto binding = VelderBinding::create(std::nullopt, *p, PyRef());
  if (!binding) return std::unexpected(std::move(binding.error()));
  std::optional<verided::velder::EnterpriseMiddlewareConfig> ent;
  if (enterprise)
    ent = std::move(enterprise->config);
  else
    ent = verided::velder::MiddlewareConfig::from_preset(*p).enterprise;
  return PyVelderEngine{std::move(bind), std::move(ent), std::move(*binding)};
}

std::string engine_bind(const PyVelderEngine& self) { return self.bind; }
bool engine_has_enterprise(const PyVelderEngine& self) { return self.enterprise.has_value(); }
// Hands out a copy, so changing the returned configuration does not alter the engine.
std::optional<PyEnterpriseMiddlewareConfig> engine_enterprise(const PyVelderEngine& self) {
  if (!self.enterprise) return std::nullopt;
  return PyEnterpriseMiddlewareConfig{*self.enterprise};
}

std::expected<void, ErrorValue> engine_handler(PyVelderEngine& self, std::string name, PyRef func,
                                               std::optional<std::vector<PyHandlerParam>> params,
                                               std::optional<std::string> description, std::optional<PyAuthGuard> guard) {
  // The temporary PyVelder shares this engine's binding, so the handler lands on the engine's own
  // application and follows the same registration path as one added through `Velder`.
  return register_plain_handler(PyVelder{self.binding}, std::move(name), std::move(func), std::move(params),
                                std::move(description), std::move(guard));
}

PyVelderEngineBuilder engine_builder() { return {}; }

std::string engine_repr(const PyVelderEngine& self) {
  return fmt::format("VelderEngine(bind={}, enterprise={})", string_debug(self.bind),
                     lower_bool(self.enterprise.has_value()));
}

constexpr const char* kEngineDoc =
    "An application made with a middleware preset, beside an enterprise middleware\n"
    "configuration and a bind address. It cannot serve: use ``VelderEngine.builder()`` and\n"
    "``build()`` for an application that does.";

}  // namespace

std::optional<HostPort> split_host_port(std::string_view addr) {
  // Searching from the right keeps the colons of an IPv6 host in the host part: "[::1]:8080"
  // splits into "[::1]" and "8080".
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  // from_chars does not accept a leading plus sign, so one is removed first; a lone "+" then fails
  // the empty test below.
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Both tests are needed: "70000" overflows 16 bits and sets `ec`, while "80a" parses as 80 but
  // stops before the end.
  if (ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  // The size test keeps front() and back() off an empty host, as in ":8080", which is accepted and
  // gives an empty host string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), number};
}

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// Ties the Python method names to the functions above. The lifespan arguments default to None,
// which callback_given treats as not given, so either may be passed alone.
ClassDef<PyVelderEngineBuilder> PyClass<PyVelderEngineBuilder>::define() {
  return ClassDef<PyVelderEngineBuilder>("VelderEngineBuilder", kBuilderDoc)
      .constructor<&make_builder>()
      .method<&builder_preset>("preset", "Choose the middleware preset.", {"preset"})
      .method<&builder_bind>("bind", "Set the bind address (host:port or [ipv6]:port).", {"addr"})
      .method<&builder_config>("config", "Use a copy of a server configuration.", {"config"})
      .method<&builder_enterprise>("enterprise", "Use a copy of an enterprise middleware configuration.", {"config"})
      .method<&builder_middleware>("middleware", "Use a copy of a custom middleware configuration.", {"config"})
      .method<&builder_on_request>("on_request", "Observe every HandlerCalled event.", {"callback"})
      .method<&builder_on_response>("on_response", "Observe every HandlerCompleted event.", {"callback"})
      .method<&builder_lifespan>("lifespan", "Set the synchronous lifespan callbacks.",
                                 {arg("startup", none), arg("shutdown", none)})
      .method<&builder_shutdown_timeout>("shutdown_timeout_secs",
                                         "How long start() waits for the lifespan shutdown callback.", {"secs"})
      .method<&builder_graceful_timeout>("graceful_shutdown_timeout_secs",
                                         "How long the server drains in-flight connections at shutdown.", {"secs"})
      .method<&builder_build>("build", "Build a new, fully wired Velder.")
      .repr<&builder_repr>();
}

// The preset default is the text "none", which goes through preset_named like a caller's own
// value, whereas the enterprise default is Python's None and selects the preset's configuration in
// make_engine.
ClassDef<PyVelderEngine> PyClass<PyVelderEngine>::define() {
  return ClassDef<PyVelderEngine>("VelderEngine", kEngineDoc)
      .constructor<&make_engine>({arg("preset", "none"), arg("bind", "0.0.0.0:3000"), arg("enterprise", none)})
      .getter<&engine_bind>("bind_addr", "Returns the bind address.")
      .getter<&engine_enterprise>("enterprise_config", "Returns the enterprise middleware configuration, if any.")
      .getter<&engine_has_enterprise>("has_enterprise", "Returns whether enterprise middleware is configured.")
      .method<&engine_handler>("handler", "Register a plain handler on the engine's application.",
                               {"name", "func", arg("params", none), arg("description", none), arg("guard", none)})
      .static_method<&engine_builder>("builder", "A fresh VelderEngineBuilder.")
      .repr<&engine_repr>();
}

}  // namespace verided::py
