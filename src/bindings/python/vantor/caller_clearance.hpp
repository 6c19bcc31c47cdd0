// The caller clearance on the Python side: the context variable "verided_caller_clearance"
// that holds it per Python context (so per asyncio task), the `_ClearanceValue` objects
// stored in it, and the capture step that copies it into the calling thread's unverified
// slot for the length of one blocking call of the database framework. The runtime then
// carries the resulting verdict to whichever thread runs the call (async/runtime.hpp).
//
// Thread safety: everything here requires the interpreter lock, except where noted.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vantor/classification/clearance_guard.hpp"

namespace verided::py::vantor {

// No clearance, as a level byte.
inline constexpr std::uint8_t kNoClearance = 255;

// The object held in the context variable: a level and a liveness flag shared with the
// guard entry that installed it. A dead value reads as no clearance.
struct PyClearanceValue {
  verided::vantor::classification::LivenessFlag alive;
  std::uint8_t level = 0;
};

// The context variable (borrowed; the process keeps it), created on first use, or the
// error of importing `contextvars` or creating it (the next use tries again).
std::expected<PyObject*, ErrorValue> caller_clearance_contextvar();

// The level of the current context's live `_ClearanceValue`; 255 for anything else (unset,
// None, a foreign object, a dead value, the variable unobtainable). Never raises.
std::uint8_t caller_clearance_from_context();

// Sets a new live `_ClearanceValue` of `level` in the context variable; its reset token
// and liveness flag, or the Python error of the step that failed.
std::expected<verided::vantor::classification::InstalledClearance, ErrorValue> install_clearance_value(std::uint8_t level);

// The capture step of a blocking call: writes the current context's clearance into the
// calling thread's unverified slot (255 clears it) and writes the slot's previous value
// back at the end of the scope. Construct and destroy with the lock held.
class ContextClearanceScope {
 public:
  ContextClearanceScope();
  ~ContextClearanceScope();
  ContextClearanceScope(const ContextClearanceScope&) = delete;
  ContextClearanceScope& operator=(const ContextClearanceScope&) = delete;

 private:
  async::CallerClearance previous_;
};

// A blocking call of the database framework: the capture step around the blocking bridge,
// so the operation decides by the calling context's clearance on whichever thread it runs.
template <class T>
T block_on_with_caller_clearance(async::Runtime& runtime, async::Task<T> task) {
  ContextClearanceScope clearance;
  return block_on(runtime, std::move(task));
}

// The same, handling the caller's pending signals while it waits (frame/signal_watch.hpp).
template <class T>
T block_on_with_caller_clearance(async::Runtime& runtime, async::Task<T> task, SignalWatch& watch) {
  ContextClearanceScope clearance;
  return block_on(runtime, std::move(task), watch);
}

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyClearanceValue);
