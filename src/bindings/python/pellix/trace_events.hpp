// The values behind the Python classes `TraceEvent` and `AgentDiagnostics`: one canonical
// event of an agent execution trace, held whole and never changed, and a shared handle to
// the collector of one agent run's events with the lock that orders snapshots.
//
// Thread safety: the PyClass definitions require the interpreter lock; the collector is
// safe to share between threads.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/observability/diagnostics.hpp"
#include "pellix/observability/facade.hpp"

namespace verided::py::pellix {

struct PyTraceEvent {
  ::verided::pellix::observability::facade::TraceEvent event;
};
struct PyAgentDiagnostics {
  std::shared_ptr<::verided::pellix::observability::AgentDiagnostics> core;
  std::shared_ptr<std::mutex> snapshot_lock;  // taken by events() only
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyTraceEvent);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentDiagnostics);
