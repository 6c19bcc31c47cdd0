// The values behind the Python classes `ToolHydrator`, `ToolSearchResult` and
// `ToolHydratorConfig`: a shared handle on a tool-hydration service, one search hit, and
// the settings documented for making a hydrator. None of them changes once made; Python
// can build only the configuration.
//
// Thread safety: the PyClass definitions require the interpreter lock; the service is
// safe for concurrent use by its other holders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/tool_hydrator.hpp"

namespace verided::py::pellix {

struct PyToolHydrator {
  std::shared_ptr<const ::verided::pellix::agent::ToolHydrationService> service;
};

struct PyToolSearchResult {
  ::verided::pellix::agent::ToolSearchHit hit;
};

struct PyToolHydratorConfig {
  std::unordered_set<std::string> always_active;
  std::uint64_t max_hydrated = 50;
  bool auto_include_search_tool = true;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyToolHydrator);
VERIDED_PY_CLASS(verided::py::pellix::PyToolSearchResult);
VERIDED_PY_CLASS(verided::py::pellix::PyToolHydratorConfig);
