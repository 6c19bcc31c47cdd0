// The value behind the Python class `MultimodalOrchestrator`: the multimodal layer's
// orchestrator (its client, a governed client's interceptor, the processors set so far and
// the synthesis template) with a runtime of the object's own. The setters change it under
// the exclusive borrow; `process` runs on a copy, so a call in flight never sees a setter.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/multimodal/orchestrator.hpp"

namespace verided::py::pellix {

struct PyMultimodalOrchestrator {
  ::verided::pellix::agents::multimodal::MultimodalOrchestrator orchestrator;
  GuardedRuntime runtime;
};

// A configuration failure (an empty input, a processor not set) is ValueError with the
// error's text; any other failure (a governance refusal, the provider's reply) is
// RuntimeError "processing failed: {text}".
ErrorValue orchestration_failure(const ::verided::pellix::llm::AgentError& error);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyMultimodalOrchestrator);
