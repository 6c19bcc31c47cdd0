// The values behind the Python classes `PluginManager` (the server's plugin lifecycle
// manager over Python plugins) and `MetricsStore` (a read-only view of the per-endpoint
// HTTP metrics the server's middleware keeps filling).
//
// Thread safety: PluginManager is used under its object's borrows; MetricsStore reads
// atomic counters shared with the server's request threads.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/middleware/middleware_metrics.hpp"
#include "velder/plugins/plugin_manager.hpp"

namespace verided::py::velder {

struct PyPluginManager {
  verided::velder::PluginManager manager;
};

struct PyMetricsStore {
  std::shared_ptr<verided::velder::MetricsStore> store;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyPluginManager);
VERIDED_PY_CLASS(verided::py::velder::PyMetricsStore);
