// The values behind the Python classes of the server's health model: `K8sProbeState` (three
// shared probe flags), `HealthStatus` (immutable tri-state value), `ComponentHealth` and
// `HealthReport` (immutable copies of a check pass's records), `HealthMonitor` (the monitor,
// shared with its background loop) and `BackgroundServiceRegistry`.
//
// Thread safety: the probe flags are atomics; HealthMonitor's state sits behind the native
// monitor's locks; the record classes never change.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "velder/application/background_services.hpp"
#include "velder/application/health.hpp"

namespace verided::py::velder {

struct PyK8sProbeState {
  verided::velder::K8sProbeState state;
};

struct PyHealthStatus {
  verided::velder::HealthStatus status = verided::velder::HealthStatus::healthy();
};

struct PyComponentHealth {
  verided::velder::HealthStatus status = verided::velder::HealthStatus::healthy();
  std::string name;
  std::optional<std::string> details;
  double check_duration_ms = 0;
};

struct PyHealthReport {
  verided::velder::HealthStatus overall = verided::velder::HealthStatus::healthy();
  std::vector<PyComponentHealth> components;
  double uptime_secs = 0;
};

struct PyHealthMonitor {
  std::shared_ptr<verided::velder::HealthMonitor> monitor;
  // The monitor's own runtime (one worker), built when `start` is first called from a
  // thread outside any runtime.
  struct RuntimeSlot {
    std::mutex mu;
    std::optional<GuardedRuntime> runtime;
  };
  std::shared_ptr<RuntimeSlot> own_runtime = std::make_shared<RuntimeSlot>();
};

struct PyBackgroundServiceRegistry {
  std::shared_ptr<verided::velder::BackgroundServiceRegistry> registry =
      std::make_shared<verided::velder::BackgroundServiceRegistry>();
};

// A new Python HealthStatus holding `status`.
PyObject* wrap_health_status(verided::velder::HealthStatus status);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyK8sProbeState);
VERIDED_PY_CLASS(verided::py::velder::PyHealthStatus);
VERIDED_PY_CLASS(verided::py::velder::PyComponentHealth);
VERIDED_PY_CLASS(verided::py::velder::PyHealthReport);
VERIDED_PY_CLASS(verided::py::velder::PyHealthMonitor);
VERIDED_PY_CLASS(verided::py::velder::PyBackgroundServiceRegistry);
