// The values behind the Python classes `PluginManifest`, `PluginParamDef`,
// `PluginWasiCapabilities` and `PluginError`: read-only copies of the plugin manifest
// records and a plugin error's variant name and message. Immutable after construction,
// so any thread may read them.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/plugins/plugin_manifest.hpp"

namespace verided::py::velder {

struct PyPluginParamDef {
  verided::velder::PluginParamDef def;
};

struct PyPluginWasiCapabilities {
  verided::velder::WasiCapabilities caps;
};

struct PyPluginManifest {
  verided::velder::PluginManifest manifest;
};

struct PyPluginError {
  std::string variant;
  std::string message;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyPluginParamDef);
VERIDED_PY_CLASS(verided::py::velder::PyPluginWasiCapabilities);
VERIDED_PY_CLASS(verided::py::velder::PyPluginManifest);
VERIDED_PY_CLASS(verided::py::velder::PyPluginError);
