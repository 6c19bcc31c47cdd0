// The values behind the Python classes `JourneyStep`, `JourneyOrchestrator` and
// `JourneyResult`: the agent layer's journey records, held directly. A step and a result
// never change; `add_step` borrows the orchestrator exclusively and `run` shared, so a
// step added during a run of the same journey gets the borrow error.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/dx/journey.hpp"

namespace verided::py::pellix {

struct PyJourneyStep {
  ::verided::pellix::agents::dx::JourneyStep step;
};

struct PyJourneyOrchestrator {
  ::verided::pellix::agents::dx::JourneyOrchestrator journey;
};

struct PyJourneyResult {
  ::verided::pellix::agents::dx::JourneyResult result;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyJourneyStep);
VERIDED_PY_CLASS(verided::py::pellix::PyJourneyOrchestrator);
VERIDED_PY_CLASS(verided::py::pellix::PyJourneyResult);
