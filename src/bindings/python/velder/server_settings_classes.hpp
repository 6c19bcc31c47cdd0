// The values behind the Python classes `SessionConfig` (the session layer's cookie and
// header settings), `K8sProbeConfig` (the paths of the three orchestration probes) and
// `HealthMonitorConfig` (how the health monitor runs). Immutable after construction.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "velder/application/health_config.hpp"
#include "velder/channels/session_layer.hpp"

namespace verided::py::velder {

struct PySessionConfig {
  verided::velder::channels::SessionConfig config;
};

struct PyK8sProbeConfig {
  verided::velder::K8sProbeConfig config;
};

struct PyHealthMonitorConfig {
  verided::velder::HealthMonitorConfig config;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PySessionConfig);
VERIDED_PY_CLASS(verided::py::velder::PyK8sProbeConfig);
VERIDED_PY_CLASS(verided::py::velder::PyHealthMonitorConfig);
