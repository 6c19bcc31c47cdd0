// The value behind the Python class `OrchOrchestrationDecision`: one planning-layer decision,
// held by value and made only through the class's five factories.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/decisions/orchestration_decision.hpp"

namespace verided::py::pellix {

struct PyOrchestrationDecision {
  ::verided::pellix::agents::OrchestrationDecision decision;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyOrchestrationDecision);
