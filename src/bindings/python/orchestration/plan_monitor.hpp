// The values behind the Python classes `OrchMonitorConfig`, `OrchMonitorResult` and
// `OrchPlanMonitor`. A config holds one engine configuration and never changes; a result
// is a snapshot of one run; a monitor owns its engine monitor, shared with the runs in
// flight. `run` borrows the monitor shared (runs on several threads may proceed at once);
// attaching governance borrows it exclusively.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/monitor/outcome.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"

namespace verided::py::orchestration {

struct PyOrchMonitorConfig {
  ::verided::pellix::agents::MonitorConfig config;
};

struct PyOrchMonitorResult {
  std::shared_ptr<const ::verided::pellix::agents::MonitorResult> result;
};

struct PyOrchPlanMonitor {
  std::shared_ptr<::verided::pellix::agents::PlanMonitor> monitor;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchMonitorConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchMonitorResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchPlanMonitor);
