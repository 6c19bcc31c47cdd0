#include "bindings/python/velder/plugin_metrics_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/velder/python_plugin.hpp"

namespace verided::py::velder {

namespace {

// ---- PluginManager

PyPluginManager make_manager() { return {}; }

std::expected<void, ErrorValue> plugin_failure(const verided::velder::VelderError& error) {
  return std::unexpected(runtime_error(error.message()));
}

std::expected<void, ErrorValue> manager_load(PyPluginManager& self, PyRef plugin) {
  auto adapter = PyPluginAdapter::from_object(plugin.get());
  if (!adapter) return std::unexpected(adapter.error());
  if (auto loaded = self.manager.load(std::move(*adapter)); !loaded) return plugin_failure(loaded.error());
  return {};
}

std::expected<void, ErrorValue> manager_unload(PyPluginManager& self, std::string_view name) {
  if (auto done = self.manager.unload(name); !done) return plugin_failure(done.error());
  return {};
}

std::expected<void, ErrorValue> manager_reload(PyPluginManager& self, std::string_view name) {
  if (auto done = self.manager.reload(name); !done) return plugin_failure(done.error());
  return {};
}

std::vector<std::string> manager_list(const PyPluginManager& self) { return self.manager.list(); }
bool manager_is_loaded(const PyPluginManager& self, std::string_view name) { return self.manager.is_loaded(name); }
std::uint64_t manager_count(const PyPluginManager& self) { return self.manager.plugin_count(); }

std::map<std::string, std::string> manager_health(const PyPluginManager& self) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, health] : self.manager.health_check_all()) texts.emplace(name, health.to_string());
  return texts;
}

std::string manager_repr(const PyPluginManager& self) {
  return fmt::format("PluginManager(plugins={})", self.manager.plugin_count());
}

// ---- MetricsStore

std::uint64_t metrics_store_total(const PyMetricsStore& self) { return self.store->total_requests(); }

PyRef metrics_store_snapshot(const PyMetricsStore& self) {
  const auto rows = self.store->snapshot();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    PyRef row = PyRef::steal(Py_BuildValue("(sKKKKK)", r.path.c_str(), r.requests, r.success, r.client_errors,
                                           r.server_errors, r.latency_us));
    if (!row) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

std::string metrics_store_prometheus(const PyMetricsStore& self) { return self.store->prometheus_text(); }

std::string metrics_store_repr(const PyMetricsStore& self) {
  return fmt::format("MetricsStore(endpoints={}, total_requests={})", self.store->snapshot().size(),
                     self.store->total_requests());
}

constexpr const char* kPluginManagerDoc =
    "Plugin lifecycle manager for Velder.\n"
    "\n"
    "Manages loading, unloading, reloading and health checking of plugins.\n"
    "\n"
    "A plugin is any Python object that implements:\n"
    "\n"
    "- ``name() -> str`` (required): the unique plugin name.\n"
    "- ``on_register()`` (required): called when the plugin is loaded.\n"
    "- ``dependencies() -> list[str]`` (optional, default ``[]``): plugins that must be\n"
    "  loaded first.\n"
    "- ``on_unload()`` (optional): called when the plugin is unloaded.\n"
    "- ``on_reload()`` (optional): called on reload; by default a reload runs an unload\n"
    "  and register cycle.\n"
    "- ``health_check() -> str`` (optional): returns \"healthy\", \"degraded:reason\" or\n"
    "  \"unhealthy:reason\".\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    class Audit:\n"
    "        def name(self):\n"
    "            return \"audit\"\n"
    "        def on_register(self):\n"
    "            pass\n"
    "\n"
    "    manager = PluginManager()\n"
    "    manager.load(Audit())\n"
    "    assert manager.is_loaded(\"audit\")\n"
    "    assert manager.list() == [\"audit\"]\n"
    "    ```";

constexpr const char* kMetricsStoreDoc =
    "Thread-safe store for per-endpoint HTTP request metrics.\n"
    "\n"
    "Gives request counts, latency and error rates per endpoint; ``prometheus_text()``\n"
    "exports them in the Prometheus text format. Obtained from the middleware layer; not\n"
    "typically created directly.";

}  // namespace

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

ClassDef<PyPluginManager> PyClass<PyPluginManager>::define() {
  return ClassDef<PyPluginManager>("PluginManager", kPluginManagerDoc)
      .constructor<&make_manager>()
      .method<&manager_load>("load",
                             "Loads a plugin: checks its name is new and its dependencies are loaded, then calls "
                             "its ``on_register()``.\n\nRaises:\n    RuntimeError: When the manager refuses the "
                             "plugin or ``on_register()`` raises.",
                             {"plugin"})
      .method<&manager_unload>("unload",
                               "Unloads a plugin by name, calling its ``on_unload()``; refused while another "
                               "loaded plugin depends on it.",
                               {"name"})
      .method<&manager_reload>("reload",
                               "Reloads a plugin by name: ``on_reload()``, or when that is missing or fails an "
                               "unload and register cycle.",
                               {"name"})
      .method<&manager_list>("list", "Returns the names of the loaded plugins in load order.")
      .method<&manager_is_loaded>("is_loaded", "Returns whether a plugin of exactly that name is loaded.", {"name"})
      .method<&manager_health>("health_check_all",
                               "Returns a dict from plugin name to its health: \"healthy\", \"degraded:reason\" or "
                               "\"unhealthy:reason\".")
      .method<&manager_count>("plugin_count", "Returns the number of loaded plugins.")
      .repr<&manager_repr>();
}

ClassDef<PyMetricsStore> PyClass<PyMetricsStore>::define() {
  return ClassDef<PyMetricsStore>("MetricsStore", kMetricsStoreDoc)
      .method<&metrics_store_total>("total_requests", "Returns the total number of requests over all endpoints.")
      .method<&metrics_store_snapshot>("snapshot",
                               "Returns one tuple per endpoint: (path, requests, success, client_errors, "
                               "server_errors, latency_us).")
      .method<&metrics_store_prometheus>("prometheus_text", "Renders the metrics in the Prometheus text exposition format.")
      .repr<&metrics_store_repr>();
}

}  // namespace verided::py
