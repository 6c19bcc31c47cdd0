// `PoolMonitorHandle`: a background monitor of a `Vantor` engine's connection pool on a
// runtime of its own. `spawn` takes the first sample before it returns, `metrics` reads the
// latest snapshot without touching the database, and `shutdown` stops the monitor once.
//
// Thread safety: the PyClass definitions require the interpreter lock. The monitor slot is
// behind a mutex that is never waited for while the interpreter lock is held; `shutdown`
// waits for the monitor task with the interpreter lock released.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "vantor/connection/pool_monitor.hpp"

namespace verided::py::vantor {

// The running monitor, or none once it has been shut down.
struct MonitorSlot {
  std::mutex mu;
  std::shared_ptr<verided::vantor::connection::PoolMonitor> monitor;
};

// `runtime` first, so that it is released last.
struct PyPoolMonitorHandle {
  GuardedRuntime runtime;
  std::shared_ptr<MonitorSlot> slot;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyPoolMonitorHandle);
