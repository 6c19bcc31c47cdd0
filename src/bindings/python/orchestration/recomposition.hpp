// The Python classes of the recomposition records: `OrchRecompositionAction` (one typed
// action on a plan), `OrchRecompositionResult` (a recovery with its strategy, description and
// actions) and `OrchRecoveryStrategy`, each held by value with its JSON form.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/records/recomposition.hpp"

namespace verided::py::orchestration {

struct PyOrchRecompositionAction {
  ::verided::pellix::agents::RecompositionAction action;
};

struct PyOrchRecompositionResult {
  ::verided::pellix::agents::RecompositionResult result;
};

struct PyOrchRecoveryStrategy {
  ::verided::pellix::agents::RecompositionStrategy strategy = ::verided::pellix::agents::RecompositionStrategy::Retry;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchRecompositionAction);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchRecompositionResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchRecoveryStrategy);
