// The value behind the Python class `GovernedAgentRuntime`: one governed runtime composed
// from an Agent and an LlmClient (their native parts shared, the Python objects not kept)
// and the object's own runtime. `run` takes the object exclusively, so one loop runs at a
// time and the posture reads wait for it.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "governed_runtime/governed_agent_runtime.hpp"

namespace verided::py::governed_runtime {

struct PyGovernedAgentRuntime {
  std::shared_ptr<::verided::governed_runtime::GovernedRuntime> governed;
  GuardedRuntime runtime;
};

}  // namespace verided::py::governed_runtime

VERIDED_PY_CLASS(verided::py::governed_runtime::PyGovernedAgentRuntime);
