// The value behind the Python class `WorkerAgent`: one shared handle to the native worker,
// the same handle the supervisor, executor, ensemble and map-reduce classes store, so every
// run through any of them updates the status and progress read here. The worker wraps a
// PyCallbackAgent over the Python callable.
//
// Thread safety: the PyClass definition requires the interpreter lock; the native worker's
// status and progress are atomics, so every member borrows the object shared.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/orchestration/worker.hpp"

namespace verided::py::pellix {

struct PyWorkerAgent {
  std::shared_ptr<const ::verided::pellix::agents::orchestration::WorkerAgent> worker;
};

// "idle", "working" or "failed".
std::string_view worker_status_name(::verided::pellix::agents::orchestration::WorkerStatus status);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyWorkerAgent);
