/*
 * Puts the application object, and the with-block manager for dependency overrides, in front of
 * Python. Calls that need the application go through the binding's with_inner, which runs a
 * callback on it under a lock and gives back an error when the application is no longer there, as
 * after start() has consumed it. User state, overrides, the lifespan callback and a second copy of
 * the middleware configuration sit on the binding under their own locks, so reaching them does not
 * need the application. Replaced Python objects are carried out of the locked block before
 * release, since a finalizer may run Python code that calls back in.
 */
#include "bindings/python/velder/velder_app.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/velder/velder_extract_methods.hpp"
#include "bindings/python/velder/velder_routers.hpp"

#include <utility>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "bindings/python/velder/middleware_classes.hpp"
#include "bindings/python/velder/python_handler.hpp"
#include "bindings/python/velder/python_plugin.hpp"
#include "bindings/python/velder/sse_routes.hpp"
#include "bindings/python/velder/velder_events.hpp"
#include "bindings/python/velder/velder_setup.hpp"
#include "bindings/python/velder/ws_routes.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "velder/application/auth_steps.hpp"
#include "velder/plugins/auth_plugin.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;

namespace {

using verided::velder::VelderEvent;

// ---- construction and registration

std::expected<PyVelder, ErrorValue> make_velder(std::optional<PyVelderConfig> config, std::optional<PyPreset> preset,
                                                PyRef state) {
  // An absent config or preset is passed on as an empty optional, which leaves the choice of
  // defaults to VelderBinding::create.
  std::optional<verided::velder::VelderConfig> cfg;
  if (config) cfg = std::move(config->config);
  std::optional<verided::velder::VelderPreset> p;
  if (preset) p = preset->preset;
  // state is a plain reference and not an optional, so an omitted argument arrives as the None
  // object. The binding marks "no state" with a null reference, which velder_state tests for.
  if (state.get() == Py_None) state.reset();
  auto binding = VelderBinding::create(std::move(cfg), p, std::move(state));
  if (!binding) return std::unexpected(std::move(binding.error()));
  return PyVelder{std::move(*binding)};
}

// Turns the Python function and its declared parameters into a native handler first, and enters
// with_inner only to add the finished handler. An error from with_inner, such as a consumed
// application, is returned as it is, and the handler is then not registered.
std::expected<void, ErrorValue> velder_register(const PyVelder& self, std::string name, PyRef func,
                                                std::optional<std::vector<PyHandlerParam>> params,
                                                std::optional<std::string> description,
                                                std::optional<PyAuthGuard> guard) {
  // Stays empty when params is omitted, so leaving it out and passing an empty list hand the same
  // declaration to make_python_handler.
  std::vector<verided::velder::HandlerParam> declared;
  if (params)
    for (PyHandlerParam& p : *params) declared.push_back(std::move(p.param));
  // Must come before the next statement, which moves func away; name is still whole here too, as
  // it is moved only inside the callback below.
  warn_if_coroutine_handler(func.get(), name);
  // The handler is given the binding's exception_overrides, so it is tied to this application's
  // table and not to one of its own.
  auto handler = make_python_handler(std::move(func), std::move(declared), self.binding->exception_overrides);
  std::optional<verided::velder::AuthGuard> copied;
  if (guard) copied = std::move(guard->guard);
  return self.binding->with_inner([&](verided::velder::Velder& app) {
    push_plain_handler(app, std::move(name), std::move(handler), std::move(description), std::move(copied));
  });
}

// ---- reads

std::size_t plain_handler_count(const verided::velder::Velder& app) { return app.handler_registry().snapshot()->handlers.size(); }

// Printing must not raise, so a failed with_inner becomes fixed text and not an exception. An
// application with two plain handlers prints as handlers=2 followed by its configured host and
// port.
std::string velder_repr(const PyVelder& self) {
  auto text = self.binding->with_inner([](verided::velder::Velder& app) {
    return fmt::format("Velder(handlers={}, bind={}:{})", plain_handler_count(app), app.config().host,
                       app.config().port);
  });
  return text ? std::move(*text) : std::string("Velder(<consumed by start()>)");
}

// ---- set-up

std::expected<void, ErrorValue> velder_set_middleware(const PyVelder& self, PyMiddlewareConfig config) {
  {
    // Held only for this assignment and released before with_inner takes the application's lock,
    // so the two locks are never nested here.
    std::lock_guard lock(self.binding->middleware_mu);
    // This has to be a copy: the same configuration is moved into the application just below, and
    // the binding's copy is the one left for start() to re-apply.
    self.binding->middleware_config = config.config;
  }
  return self.binding->with_inner(
      [&](verided::velder::Velder& app) { app.set_middleware_config(std::move(config.config)); });
}

// The plugin's on_register runs under the application's lock; a call back into the
// application from there is refused with RuntimeError instead of waiting on that lock.
std::expected<void, ErrorValue> velder_add_plugin(const PyVelder& self, PyRef plugin) {
  // Checks and wraps the Python object before the application's lock is taken, so an unsuitable
  // plugin is turned down without touching the application.
  auto adapter = PyPluginAdapter::from_object(plugin.get());
  if (!adapter) return std::unexpected(std::move(adapter.error()));
  auto done = self.binding->with_inner([&](verided::velder::Velder& app) -> Result<void, verided::velder::VelderError> {
    // Runs before anything is recorded. If on_register fails, the count, the plugin list and the
    // authentication mark all stay as they were, and the message names the plugin.
    if (auto ok = (*adapter)->on_register(); !ok)
      return std::unexpected(verided::velder::VelderError::plugin(
          fmt::format("plugin {} failed to register: {}", (*adapter)->name(), ok.error().message())));
    // A Python plugin named like the authentication plugin only counts as registered: it
    // carries no layers for the router to install.
    if ((*adapter)->name() == verided::velder::VelderAuthPlugin::kName) verided::velder::note_auth_plugin_registered(app);
    obs::emit(obs::Level::Info, kLogTarget, "plugin registered", {{"plugin_name", (*adapter)->name()}});
    // The count kept by the application and the list kept by the binding grow together inside one
    // callback; a change to one needs the same change to the other.
    app.set_plugin_count(app.plugin_count() + 1);
    self.binding->plugins.push_back(*adapter);
    return {};
  });
  // Two layers of failure: the outer result says whether the application could be reached, the
  // inner one whether the plugin registered. The outer must be checked first, since the inner
  // exists only when the outer succeeded.
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(runtime_error("plugin registration failed: " + done->error().message()));
  return {};
}

// Reads through with_inner, so asking for the configuration of a consumed application is an error
// and not an empty value.
std::expected<PyVelderConfig, ErrorValue> velder_config(const PyVelder& self) {
  return self.binding->with_inner([](verided::velder::Velder& app) { return PyVelderConfig{app.config()}; });
}

std::expected<std::optional<PyMonitoringConfig>, ErrorValue> velder_monitoring_config(const PyVelder& self) {
  // The return type is spelled out because the branches return different types, nullopt and a
  // PyMonitoringConfig. "Monitoring is off" is thus a successful empty result, kept apart from the
  // error of an unreachable application.
  return self.binding->with_inner([](verided::velder::Velder& app) -> std::optional<PyMonitoringConfig> {
    if (!app.monitoring()) return std::nullopt;
    return PyMonitoringConfig{*app.monitoring()};
  });
}

// Only the count is read under the application's lock; the Python objects are built after it is
// released. With three plain handlers the result is status "ok" and handlers 3, and a consumed
// application gives an error and no dict.
std::expected<PyRef, ErrorValue> velder_health_check(const PyVelder& self) {
  auto count = self.binding->with_inner([](verided::velder::Velder& app) { return plain_handler_count(app); });
  if (!count) return std::unexpected(std::move(count.error()));
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef ok = PyRef::steal(PyUnicode_FromString("ok"));
  PyRef n = PyRef::steal(PyLong_FromSize_t(*count));
  // The null tests come first so that short-circuiting keeps a failed allocation out of the dict
  // calls. PyDict_SetItemString takes its own references, so ok and n still release theirs on
  // return.
  if (!dict || !ok || !n || PyDict_SetItemString(dict.get(), "status", ok.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "handlers", n.get()) < 0)
    return std::unexpected(pending_error());
  return dict;
}

// ---- state and dependency overrides

void velder_set_state(const PyVelder& self, PyRef value) {
  if (value.get() == Py_None) value.reset();
  // Declared outside the locked block so that the old state is released after state_mu is
  // unlocked. Its finalizer could call state() or set_state(), which need that same lock.
  PyRef previous;
  {
    std::lock_guard lock(self.binding->state_mu);
    previous = std::exchange(self.binding->state, std::move(value));
  }
}

PyRef velder_state(const PyVelder& self) {
  std::lock_guard lock(self.binding->state_mu);
  if (!self.binding->state) return PyRef::borrow(Py_None);
  // The new reference is taken while the lock is held; otherwise a concurrent set_state could drop
  // the last reference between the read and the clone.
  return self.binding->state.clone();
}

// Text form of the table key for log entries. The key is derived from the object itself, so real
// must still be referenced when this is called.
std::string dep_key_text(PyObject* real) { return std::to_string(DependencyOverrideCell::key_of(real)); }

// Puts `entry` in the table; the entry it displaced, if any.
std::optional<DependencyOverrideCell::Entry> put_override(DependencyOverrideCell& cell, DependencyOverrideCell::Entry entry) {
  // Computed before entry is moved into the table, because the move takes entry.real with it.
  const auto key = DependencyOverrideCell::key_of(entry.real.get());
  std::lock_guard lock(cell.mu);
  std::optional<DependencyOverrideCell::Entry> displaced;
  auto it = cell.table.find(key);
  // Moves the old entry out before its slot is overwritten. The caller receives it and drops it
  // after cell.mu is released, so no finalizer runs under the lock.
  if (it != cell.table.end()) displaced = std::move(it->second);
  cell.table.insert_or_assign(key, std::move(entry));
  return displaced;
}

// Counterpart of put_override: the removed entry is returned and not destroyed here, again so that
// its references are dropped outside the lock. An object without an override gives an empty
// optional and leaves the table unchanged.
std::optional<DependencyOverrideCell::Entry> remove_override(DependencyOverrideCell& cell, PyObject* real) {
  std::lock_guard lock(cell.mu);
  auto it = cell.table.find(DependencyOverrideCell::key_of(real));
  if (it == cell.table.end()) return std::nullopt;
  auto out = std::move(it->second);
  cell.table.erase(it);
  return out;
}

void velder_set_dependency_override(const PyVelder& self, PyRef real, PyRef fake) {
  // Taken now because real is moved into the entry on the next line.
  const std::string key = dep_key_text(real.get());
  // Kept in a named local only to hold the replaced entry until the function returns, by which
  // time put_override has released its lock.
  auto displaced = put_override(*self.binding->dependency_overrides, {std::move(real), std::move(fake)});
  obs::emit(obs::Level::Debug, kLogTarget, "velder.dependency_overrides.set", {{"dep_key", key}});
}

bool velder_clear_dependency_override(const PyVelder& self, PyRef real) {
  // The temporary optional, and any entry in it, is destroyed at the end of this statement, after
  // the lock is gone. real remains valid for the log entry because the argument holds its own
  // reference.
  const bool removed = remove_override(*self.binding->dependency_overrides, real.get()).has_value();
  obs::emit(obs::Level::Debug, kLogTarget, "velder.dependency_overrides.unset",
            {{"dep_key", dep_key_text(real.get())}, {"removed", removed ? "true" : "false"}});
  return removed;
}

void velder_clear_dependency_overrides(const PyVelder& self) {
  std::unordered_map<std::uint64_t, DependencyOverrideCell::Entry> cleared;
  {
    std::lock_guard lock(self.binding->dependency_overrides->mu);
    // Swapping with an empty map empties the table in one short step under the lock. The entries
    // are destroyed when cleared goes out of scope, after unlocking, and its size still supplies
    // the number for the log.
    cleared.swap(self.binding->dependency_overrides->table);
  }
  obs::emit(obs::Level::Debug, kLogTarget, "velder.dependency_overrides.clear",
            {{"cleared", std::to_string(cleared.size())}});
}

// Builds a new dict on each call, so changing the result does not change the overrides. Only the
// replacement is exposed as the value; the original object appears just as its integer key.
std::expected<PyRef, ErrorValue> velder_dependency_overrides(const PyVelder& self) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  std::lock_guard lock(self.binding->dependency_overrides->mu);
  for (const auto& [key, entry] : self.binding->dependency_overrides->table) {
    PyRef k = PyRef::steal(PyLong_FromUnsignedLongLong(key));
    if (!k || PyDict_SetItem(dict.get(), k.get(), entry.fake.get()) < 0) return std::unexpected(pending_error());
  }
  return dict;
}

// Creates the manager without installing anything: the table is untouched until __enter__. The
// manager shares ownership of the override table, so it can still restore entries if the
// application object is released first.
std::expected<PyRef, ErrorValue> velder_override(const PyVelder& self, PyRef real, PyRef fake) {
  auto slots = std::make_shared<PyVelderOverride::Slots>();
  slots->fake = std::move(fake);
  PyVelderOverride value{self.binding->dependency_overrides, std::move(real), std::move(slots)};
  PyRef object = PyRef::steal(ToPython<PyVelderOverride>::convert(std::move(value)));
  if (!object) return std::unexpected(pending_error());
  return object;
}

constexpr const char* kOverrideEnteredTwice =
    "velder.override(...) context manager already entered; construct a fresh override() per with-block.";

// Marks the manager as entered, installs the fake and remembers what it displaced for
// override_exit. slots->mu is never held while the table's lock is taken, so the two cannot
// deadlock against each other.
std::expected<PyRef, ErrorValue> override_enter(const PyVelderOverride& self) {
  PyRef fake;
  {
    std::lock_guard lock(self.slots->mu);
    // The flag is tested and set under one lock, so of two threads entering the same manager just
    // one gets through. It is not cleared on exit, because the fake is moved out on first entry
    // and a second entry would have nothing to install.
    if (self.slots->entered) return std::unexpected(runtime_error(kOverrideEnteredTwice));
    self.slots->entered = true;
    fake = std::move(self.slots->fake);
  }
  auto displaced = put_override(*self.cell, {self.real.clone(), std::move(fake)});
  {
    std::lock_guard lock(self.slots->mu);
    // An empty prior is meaningful: it tells override_exit that the object had no override before
    // and that the entry must be removed.
    self.slots->prior = std::move(displaced);
  }
  obs::emit(obs::Level::Debug, kLogTarget, "velder.override.enter", {{"dep_key", dep_key_text(self.real.get())}});
  return PyRef::borrow(object_of(const_cast<PyVelderOverride&>(self)));
}

// Puts the table back as __enter__ found it. If real mapped to f1 and this manager installed f2,
// prior holds f1 and it is put back; if there was no entry, the key is removed. Managers for the
// same object must exit in reverse order of entry, or an earlier fake is restored after its own
// block has ended.
bool override_exit(const PyVelderOverride& self, PyRef, PyRef, PyRef) {
  std::optional<DependencyOverrideCell::Entry> prior;
  {
    std::lock_guard lock(self.slots->mu);
    prior.swap(self.slots->prior);
  }
  // Holds the entry taken out of the table, normally this manager's own fake, until the function
  // returns and the table's lock is free.
  std::optional<DependencyOverrideCell::Entry> released;
  if (prior)
    released = put_override(*self.cell, std::move(*prior));
  else
    released = remove_override(*self.cell, self.real.get());
  obs::emit(obs::Level::Debug, kLogTarget, "velder.override.exit", {{"dep_key", dep_key_text(self.real.get())}});
  // False tells Python not to suppress an exception raised in the with-block; it propagates once
  // the override is undone.
  return false;
}

// ---- events

std::expected<void, ErrorValue> velder_emit_event(PyVelder& self, std::string event_type, PyRef payload) {
  // Conversion to JSON happens before the application's lock is taken, and a payload that cannot
  // be converted is reported with nothing published.
  auto json = event_payload(payload.get());
  if (!json) return std::unexpected(std::move(json.error()));
  return self.binding->with_inner([&](verided::velder::Velder& app) {
    app.event_bus().publish(VelderEvent::custom(std::move(event_type), std::move(*json)));
  });
}

// Common path of subscribe, on and subscribe_python_callback. An empty event_type means every
// event; otherwise the type travels with the receiver as a filter. The callback is served on the
// binding's runtime, not by the calling thread.
std::expected<void, ErrorValue> spawn_subscriber(const PyVelder& self, std::optional<std::string> event_type,
                                                 PyRef callback) {
  auto receiver = self.binding->with_inner([](verided::velder::Velder& app) { return app.event_bus().subscribe(); });
  // The receiver exists before this returns: every later event is delivered.
  if (!receiver) return std::unexpected(std::move(receiver.error()));
  return spawn_python_subscriber(self.binding->runtime, std::move(*receiver), std::move(event_type),
                                 std::move(callback));
}

std::expected<void, ErrorValue> velder_subscribe(const PyVelder& self, PyRef callback) {
  return spawn_subscriber(self, std::nullopt, std::move(callback));
}

std::expected<void, ErrorValue> velder_on(const PyVelder& self, std::string event_type, PyRef callback) {
  return spawn_subscriber(self, std::move(event_type), std::move(callback));
}

std::expected<PyVelderEventBus, ErrorValue> velder_event_bus(const PyVelder& self) {
  // The callback has a deduced, non-reference return type, so it yields its own bus value and no
  // reference into the application escapes the lock.
  auto bus = self.binding->with_inner([](verided::velder::Velder& app) { return app.event_bus(); });
  if (!bus) return std::unexpected(std::move(bus.error()));
  // The runtime is shared with the new object, so listeners added through it run where the
  // application's own listeners run.
  return PyVelderEventBus{self.binding->runtime.share(), std::move(*bus)};
}

// ---- lifespan (set by the engine builder)

void velder_set_lifespan_shutdown(const PyVelder& self, PyRef callback, std::optional<CountArg<std::uint64_t>> timeout_secs) {
  // Passing None uninstalls the callback, stored as a null reference in the same way as an empty
  // user state.
  if (callback.get() == Py_None) callback.reset();
  // Must be declared before the lock guard. Locals are destroyed in reverse order, so the mutex is
  // unlocked first and the old callback is released after that.
  PyRef previous;
  std::lock_guard lock(self.binding->lifespan_mu);
  previous = std::exchange(self.binding->lifespan_shutdown, std::move(callback));
  // An omitted timeout keeps the value already stored; it does not reset it.
  if (timeout_secs) self.binding->lifespan_shutdown_timeout_secs = *timeout_secs;
}

constexpr const char* kVelderDoc =
    "Velder: multi-channel deployment platform.\n"
    "\n"
    "Register Python functions once; each is served as an HTTP API route\n"
    "(``POST /api/{name}``), a CLI command and an MCP tool.\n"
    "\n"
    "Example::\n"
    "\n"
    "    app = Velder()\n"
    "    app.handler(\"greet\", lambda inputs: {\"message\": f\"Hello {inputs['name']}\"})\n"
    "    app.start()";

constexpr const char* kRegisterDoc =
    "Register a Python function as a handler served on every channel.\n"
    "\n"
    "The function takes one dict (the request inputs) and returns a dict, list,\n"
    "str, int, float, bool or None.";

}  // namespace

// Entry point for other binding code, since velder_register is local to this source file. It
// follows the same path as the Python method, including the coroutine warning.
std::expected<void, ErrorValue> register_plain_handler(const PyVelder& self, std::string name, PyRef func,
                                                       std::optional<std::vector<PyHandlerParam>> params,
                                                       std::optional<std::string> description,
                                                       std::optional<PyAuthGuard> guard) {
  return velder_register(self, std::move(name), std::move(func), std::move(params), std::move(description),
                         std::move(guard));
}

// Lets other binding code subscribe through the same path as subscribe and on; an empty event_type
// delivers every event.
std::expected<void, ErrorValue> subscribe_python_callback(const PyVelder& self, std::optional<std::string> event_type,
                                                          PyRef callback) {
  return spawn_subscriber(self, std::move(event_type), std::move(callback));
}

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// Argument names are matched by position to the C++ parameters after self, so the order in each
// list must follow the function's signature. Several names may share one function: handler,
// register_handler and register, or start, run and serve, differ only in name and help text.
ClassDef<PyVelder> PyClass<PyVelder>::define() {
  // Shared by the three registration names so that their signatures cannot drift apart.
  const std::vector<Param> register_params{"name", "func", arg("params", none), arg("description", none),
                                           arg("guard", none)};
  return ClassDef<PyVelder>("Velder", kVelderDoc)
      .constructor<&make_velder>({arg("config", none), arg("preset", none), arg("state", none)})
      .method<&velder_register>("handler", kRegisterDoc, register_params)
      .method<&velder_register>("register_handler", "Discoverable alias of ``handler``.", register_params)
      .method<&velder_register>("register", "Imperative alias of ``handler``.", register_params)
      .method<&velder_handler_extract>("handler_extract",
                                       "Register a typed handler served at POST /api/{name}: its parameter "
                                       "annotations choose what each parameter receives.",
                                       {"name", "func"})
      .method<&velder_endpoint_extract>("endpoint_extract",
                                        "Register a typed handler at ``path`` for each of ``methods``.",
                                        {"name", "path", "methods", "func"})
      .method<&velder_endpoint>("endpoint",
                                "Register a route-style endpoint at ``path`` for each of ``methods``.\n"
                                "\n"
                                "``func``: def fn(inputs: dict) -> Any",
                                {"path", "methods", "func", arg("params", none), arg("guard", none),
                                 arg("json_response", false)})
      .method<&velder_include_router>("include_router",
                                      "Register every handler of ``router`` under \"{prefix}/{name}\".", {"router"})
      .method<&velder_mount>("mount", "Nest the router of ``subapp``, as it stands now, under ``path``.",
                             {"path", "subapp"})
      .method<&velder_register_workflow>("register_workflow", "Expose a built workflow under ``name``.",
                                         {"name", "workflow", arg("description", none)})
      .method<&velder_workflow_count>("workflow_count", "The number of registered workflows.")
      .method<&velder_list_workflows>("list_workflows", "The registered workflow names.")
      .method<&velder_custom_router_count>("custom_router_count", "The number of routers added by ``mount``.")
      .method<&velder_register_websocket>(
          "register_websocket",
          "Add a WebSocket route at ``path``: ``on_message(connection_id, text)`` per inbound\n"
          "text, ``on_connect(connection_id, info)`` and ``on_disconnect(connection_id, status)``\n"
          "when given; a str result is sent to the connection. Returns the route's WsBroadcaster.",
          {"path", "on_message", arg("on_connect", none), arg("on_disconnect", none), arg("capacity", 256)})
      .method<&velder_register_sse>(
          "register_sse",
          "Add a server-sent-events route at ``path``: each client gets the events of the iterable\n"
          "``stream_factory(ctx)`` returns (str items, or dicts with \"data\" and optionally \"event\",\n"
          "\"id\", \"retry\"); ``ctx`` holds \"correlation_id\" and \"last_event_id\".",
          {"path", "stream_factory", arg("capacity", 16)})
      .method<&velder_ws_route_count>("ws_route_count", "The number of WebSocket routes.")
      .method<&velder_sse_route_count>("sse_route_count", "The number of SSE routes.")
      .method<&velder_plugin_count>("plugin_count", "The number of plugins.")
      .method<&velder_plugin_names>("plugin_names", "Each plugin's name, in the order the plugins were added.")
      .method<&velder_scheduled_task_count>("scheduled_task_count", "The number of scheduled tasks.")
      .method<&velder_handler_count>("handler_count", "The number of plain handlers, router handlers included.")
      .method<&velder_extract_handler_count>("extract_handler_count",
                                             "The number of handler_extract and endpoint_extract registrations.")
      .method<&velder_get_registered_handlers>("get_registered_handlers",
                                               "One dict per plain handler: name, description, param_count.")
      .method<&velder_endpoint_count>("endpoint_count", "The number of endpoint registrations.")
      .getter<&velder_config>("config", "A copy of the server configuration.")
      .method<&velder_monitoring_config>("monitoring_config",
                                         "The monitoring settings exactly as they will be mounted, or None.")
      .method<&velder_health_check>("health_check", "A summary: {\"status\": \"ok\", \"handlers\": n}.")
      .method<&velder_set_middleware>("set_middleware",
                                      "Install a copy of a middleware configuration; start() re-applies it.",
                                      {"config"})
      .method<&velder_add_plugin>("add_plugin", "Register a Python plugin (name() and on_register()).",
                                  {"plugin"})
      .method<&velder_preset>("preset", "Install the middleware stack of a Preset.", {"preset"})
      .method<&velder_add_middleware>("add_middleware", "Replace the middleware stack with a copy of ``config``.",
                                      {"config"})
      .method<&velder_set_monitoring_config>("set_monitoring_config",
                                             "Turn monitoring and request logging on with a copy of ``config``.",
                                             {"config"})
      .method<&velder_with_auth>("with_auth", "Install a VelderAuthPlugin's authentication stack.", {"plugin"})
      .method<&velder_set_a2a_service>("set_a2a_service",
                                       "Serve the agent-to-agent channel over ``service`` (shared, not copied).",
                                       {"service"})
      .method<&velder_set_builtin_root_route>("set_builtin_root_route",
                                              "Serve (True) or leave to the application (False) GET /.",
                                              {"enabled"})
      .method<&velder_start>("start", "Start the server; blocks until shutdown() or Ctrl+C.")
      .method<&velder_start>("run", "Same as ``start``.")
      .method<&velder_start>("serve", "Same as ``start``.")
      .method<&velder_shutdown>("shutdown", "Stop a running start(); returns at once.")
      .method<&velder_set_state>("set_state", "Bind the application state (None clears it).", {"value"})
      .method<&velder_state>("state", "The bound application state, or None.")
      .method<&velder_set_dependency_override>("set_dependency_override",
                                               "Resolve Depends(real) to ``fake`` from the next request on.",
                                               {"real", "fake"})
      .method<&velder_clear_dependency_override>("clear_dependency_override",
                                                 "Remove the override of ``real``; whether there was one.", {"real"})
      .method<&velder_clear_dependency_overrides>("clear_dependency_overrides", "Remove every dependency override.")
      .method<&velder_dependency_overrides>("dependency_overrides",
                                            "A copy of the overrides: id(real) -> replacement.")
      .method<&velder_override>("override", "A context manager that overrides ``real`` with ``fake`` for a with-block.",
                                {"real", "fake"})
      .method<&velder_emit_event>("emit_event", "Publish a custom event on the application's event bus.",
                                  {"event_type", arg("payload", none)})
      .method<&velder_event_bus>("event_bus", "The application's event bus; its listeners run on this application's runtime.")
      .method<&velder_subscribe>("subscribe", "Call ``callback`` with every event of the application.", {"callback"})
      .method<&velder_on>("on", "Call ``callback`` with every event of type ``event_type``.",
                          {"event_type", "callback"})
      .method<&velder_set_lifespan_shutdown>("_set_lifespan_shutdown",
                                             "Install the callback run once after the server stopped.",
                                             {"callback", arg("timeout_secs", none)})
      .repr<&velder_repr>();
}

// No constructor is declared; managers come from override() on the application. The three __exit__
// arguments default to None and are ignored, so the override is undone in the same way whether or
// not the block raised.
ClassDef<PyVelderOverride> PyClass<PyVelderOverride>::define() {
  return ClassDef<PyVelderOverride>("_VelderOverride",
                                    "Installs one dependency override for the duration of a with-block.")
      .method<&override_enter>("__enter__", "Install the override; returns the manager.")
      .method<&override_exit>("__exit__", "Restore what the override displaced.",
                              {arg("_exc_type", none), arg("_exc_value", none), arg("_traceback", none)});
}

}  // namespace verided::py
