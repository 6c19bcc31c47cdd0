// The value behind the Python class `StreamingAgent`: a runtime of its own and the agent
// layer's streaming agent over a copy of the wrapped Agent, set to report the finished
// reply to its handler after each run.
//
// Thread safety: the PyClass definition requires the interpreter lock; runs share the
// streaming agent read-only and may overlap.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/streaming/agent.hpp"

namespace verided::py::pellix {

struct PyStreamingAgent {
  GuardedRuntime runtime;
  std::shared_ptr<const ::verided::pellix::agents::streaming::StreamingAgent> inner;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyStreamingAgent);
