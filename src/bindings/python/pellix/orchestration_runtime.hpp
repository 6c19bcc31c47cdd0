// The value behind the Python class `OrchestrationRuntime`: the settings of a multi-agent
// run, the agents registered under their names (each an independent copy of a Python
// `Agent`) and the object's own runtime. Every `run` builds a fresh engine runtime from
// them; runs borrow the object shared, the setters and `add_agent` exclusively.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/orchestration/runtime.hpp"

namespace verided::py::pellix {

struct PyOrchestrationRuntime {
  ::verided::pellix::agents::orchestration::OrchestrationConfig config;
  ::verided::pellix::agents::orchestration::RegisteredAgents agents;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyOrchestrationRuntime);
