// The values behind the Python classes `LlmAgentBuilder` and `BuiltAgent`. A builder holds
// the agent layer's builder (the client core shared with the `LlmClient` object, its own
// copy of the tool table, the per-spec governance provider when governed) and its own
// runtime, which every agent it builds shares. A built agent holds the agent and a further
// holder of that runtime. Neither changes after it is made.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/agent_engine/agent_builder.hpp"

namespace verided::py::pellix {

struct PyLlmAgentBuilder {
  ::verided::pellix::agents::LlmAgentBuilder builder;
  GuardedRuntime runtime;
};

struct PyBuiltAgent {
  std::shared_ptr<const ::verided::pellix::agents::BuiltAgent> agent;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyLlmAgentBuilder);
VERIDED_PY_CLASS(verided::py::pellix::PyBuiltAgent);
