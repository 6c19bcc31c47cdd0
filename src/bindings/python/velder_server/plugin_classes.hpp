// The values behind the Python classes `PluginManifest`, `PluginParamDef`,
// `PluginWasiCapabilities` and `PluginError`: read-only copies of the plugin manifest
// records and a plugin error's variant name and message. Immutable after construction,
// so any thread may read them.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/plugin_manifest.hpp"

namespace verided::py::velder_server {

struct PyPluginParamDef {
  velder::PluginParamDef def;
};

struct PyPluginWasiCapabilities {
  velder::WasiCapabilities caps;
};

struct PyPluginManifest {
  velder::PluginManifest manifest;
};

struct PyPluginError {
  std::string variant;
  std::string message;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyPluginParamDef);
VERIDED_PY_CLASS(verided::py::velder_server::PyPluginWasiCapabilities);
VERIDED_PY_CLASS(verided::py::velder_server::PyPluginManifest);
VERIDED_PY_CLASS(verided::py::velder_server::PyPluginError);
