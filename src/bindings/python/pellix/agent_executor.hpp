// The values behind the Python classes `RetryPolicy` and `AgentExecutor`. A policy object
// holds one retry configuration; an executor copies it when built and keeps the native
// executor configuration (immutable) and a runtime of its own, on which every
// `execute_single` runs with the interpreter lock released.
//
// Thread safety: the PyClass definitions require the interpreter lock; the native
// executor is immutable, so concurrent runs share it.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/orchestration/executor.hpp"

namespace verided::py::pellix {

struct PyRetryPolicy {
  ::verided::pellix::agents::orchestration::RetryPolicy policy;
};

struct PyAgentExecutor {
  std::shared_ptr<const ::verided::pellix::agents::orchestration::AgentExecutor> executor;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyRetryPolicy);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentExecutor);
