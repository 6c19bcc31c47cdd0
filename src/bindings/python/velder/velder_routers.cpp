#include "bindings/python/velder/velder_routers.hpp"

#include <utility>

#include "bindings/python/velder/python_handler.hpp"
#include "bindings/python/velder/workflow_registry.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::py::velder {

namespace {

using verided::velder::Velder;

template <class F>
std::expected<std::size_t, ErrorValue> count_of(const PyVelder& self, F read) {
  return self.binding->with_inner([&](Velder& app) -> std::size_t { return read(app); });
}

PyRef summary_text(std::string_view s) { return PyRef::steal(ToPython<std::string_view>::convert(s)); }

struct HandlerSummary {
  std::string name;
  std::optional<std::string> description;
  std::size_t param_count = 0;
};

PyRef summary_to_py(const HandlerSummary& h) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef description = h.description ? summary_text(*h.description) : PyRef::borrow(Py_None);
  PyRef name = summary_text(h.name);
  PyRef count = PyRef::steal(PyLong_FromSize_t(h.param_count));
  if (!name || !description || !count || PyDict_SetItemString(dict.get(), "name", name.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "description", description.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "param_count", count.get()) != 0)
    return {};
  return dict;
}

}  // namespace

void push_plain_handler(verided::velder::Velder& app, std::string name, std::shared_ptr<const verided::velder::VelderHandler> handler,
                        std::optional<std::string> description, std::optional<verided::velder::AuthGuard> guard) {
  verided::velder::warn_legacy_registration(name, "handler");
  verided::velder::HandlerDef def;
  def.name = std::move(name);
  def.description = std::move(description);
  def.handler = std::move(handler);
  if (guard) def.guard = std::make_shared<const verided::velder::AuthGuard>(std::move(*guard));
  app.register_handler(std::move(def));
}

// The router's handlers land together, under one hold of the application's lock; each
// gets fresh copies, so a router can be included again, here or elsewhere. Its handlers
// do not consult the application's exception-class overrides.
std::expected<void, ErrorValue> velder_include_router(const PyVelder& self, const PyVelderRouter& router) {
  return self.binding->with_inner([&](Velder& app) {
    for (const RouterEntry& entry : router.entries) {
      std::string name = router_handler_name(router.prefix, entry.name);
      auto handler = make_python_handler(entry.func.clone(), entry.params, nullptr);
      push_plain_handler(app, std::move(name), std::move(handler), entry.description, entry.guard);
    }
  });
}

// The two record locks are never held together, so an application can be mounted onto
// itself: it nests a router built from its own current registrations.
std::expected<void, ErrorValue> velder_mount(const PyVelder& self, std::string path, const PyVelder& subapp) {
  auto built = subapp.binding->held_router();
  if (!built) return std::unexpected(std::move(built.error()));
  if (!*built) return std::unexpected(runtime_error("failed to build sub-application router: " + built->error().message()));
  return self.binding->with_inner(
      [&](Velder& app) { app.mount(std::move(path), std::move(**built)); });
}

// The first workflow gives the application the engine that runs its workflows at
// POST /api/{name}.
std::expected<void, ErrorValue> velder_register_workflow(const PyVelder& self, std::string name,
                                                         const workflow::PyWorkflow& workflow,
                                                         std::optional<std::string> description) {
  auto done = self.binding->with_inner([&](Velder& app) -> std::expected<void, ErrorValue> {
    if (!app.workflow_runner()) {
      auto runner = engine_workflow_runner(self.binding->runtime);
      if (!runner) return std::unexpected(std::move(runner.error()));
      app.set_workflow_runner(std::move(*runner));
    }
    auto registered = app.workflows().register_workflow(std::move(name), workflow.workflow, std::move(description));
    if (!registered) return std::unexpected(runtime_error(registered.error().message()));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return *done;
}

std::expected<std::size_t, ErrorValue> velder_workflow_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.workflows().count(); });
}

std::expected<std::vector<std::string>, ErrorValue> velder_list_workflows(const PyVelder& self) {
  return self.binding->with_inner([](Velder& app) { return app.workflows().list(); });
}

std::expected<std::size_t, ErrorValue> velder_custom_router_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.custom_routers().size(); });
}

std::expected<std::size_t, ErrorValue> velder_ws_route_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.websocket_routes().size(); });
}

std::expected<std::size_t, ErrorValue> velder_sse_route_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.sse_routes().size(); });
}

std::expected<std::size_t, ErrorValue> velder_plugin_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.plugin_count(); });
}

// The binding's plugin list holds every plugin added by add_plugin and with_auth, in order.
std::expected<std::vector<std::string>, ErrorValue> velder_plugin_names(const PyVelder& self) {
  return self.binding->with_inner([&](Velder&) {
    std::vector<std::string> names;
    names.reserve(self.binding->plugins.size());
    for (const auto& plugin : self.binding->plugins) names.push_back(plugin->name());
    return names;
  });
}

std::expected<std::size_t, ErrorValue> velder_scheduled_task_count(const PyVelder& self) {
  return count_of(self, [](const Velder&) { return std::size_t{0}; });
}

std::expected<std::size_t, ErrorValue> velder_handler_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.handler_registry().snapshot()->handlers.size(); });
}

std::expected<std::size_t, ErrorValue> velder_extract_handler_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.handler_registry().snapshot()->extract_handlers.size(); });
}

std::expected<std::size_t, ErrorValue> velder_endpoint_count(const PyVelder& self) {
  return count_of(self, [](const Velder& app) { return app.handler_registry().snapshot()->endpoints.size(); });
}

// Collected under the application's lock; the dicts are built after it is released.
std::expected<PyRef, ErrorValue> velder_get_registered_handlers(const PyVelder& self) {
  auto summaries = self.binding->with_inner([](Velder& app) {
    std::vector<HandlerSummary> out;
    for (const auto& def : app.handler_registry().snapshot()->handlers)
      out.push_back({def->name, def->description, def->handler ? def->handler->params().size() : 0});
    return out;
  });
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return PyRef();
  for (const HandlerSummary& h : *summaries) {
    PyRef dict = summary_to_py(h);
    if (!dict || PyList_Append(list.get(), dict.get()) != 0) return PyRef();
  }
  return list;
}

}  // namespace verided::py::velder
