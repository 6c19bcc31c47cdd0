// The values behind the Python classes `SessionConfig` (the session layer's cookie and
// header settings), `K8sProbeConfig` (the paths of the three orchestration probes) and
// `HealthMonitorConfig` (how the health monitor runs). Immutable after construction.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "velder/channels/session_layer.hpp"
#include "velder/health_config.hpp"

namespace verided::py::velder_server {

struct PySessionConfig {
  velder::channels::SessionConfig config;
};

struct PyK8sProbeConfig {
  velder::K8sProbeConfig config;
};

struct PyHealthMonitorConfig {
  velder::HealthMonitorConfig config;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PySessionConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyK8sProbeConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyHealthMonitorConfig);
