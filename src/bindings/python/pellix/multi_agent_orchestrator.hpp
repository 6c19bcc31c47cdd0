// The value behind the Python class `MultiAgentOrchestrator`: the native orchestrator
// (agents as Python callback agents, routes, dependencies, concurrency limit, governance)
// and a runtime of its own. The adding and setting methods borrow the object exclusively,
// so they fail while an orchestration is under way; route predicates are called under the
// interpreter lock from the orchestrating task.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/orchestration/multi_agent.hpp"

namespace verided::py::pellix {

struct PyMultiAgentOrchestrator {
  std::shared_ptr<::verided::pellix::agents::orchestration::MultiAgentOrchestrator> orchestrator;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyMultiAgentOrchestrator);
