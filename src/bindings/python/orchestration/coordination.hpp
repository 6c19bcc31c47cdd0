// The Python classes of the coordination messages: `OrchClarificationMessage`,
// `OrchDelegationMessage` (answered by `OrchDelegationResult`) and `OrchEscalationMessage`,
// with the value classes of their enumerations (`OrchDelegationPriority`,
// `OrchEscalationSeverity`, `OrchEscalationAction`), each owning its native value.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/records/coordination.hpp"

namespace verided::py::orchestration {

struct PyOrchClarificationMessage {
  ::verided::pellix::agents::ClarificationMessage message;
};
struct PyOrchDelegationMessage {
  ::verided::pellix::agents::DelegationMessage message;
};
struct PyOrchDelegationResult {
  ::verided::pellix::agents::DelegationResult result;
};
struct PyOrchEscalationMessage {
  ::verided::pellix::agents::EscalationMessage message;
};
struct PyOrchDelegationPriority {
  ::verided::pellix::agents::DelegationPriority value = ::verided::pellix::agents::DelegationPriority::Normal;
};
struct PyOrchEscalationSeverity {
  ::verided::pellix::agents::EscalationSeverity value = ::verided::pellix::agents::EscalationSeverity::Low;
};
struct PyOrchEscalationAction {
  ::verided::pellix::agents::EscalationAction value = ::verided::pellix::agents::EscalationAction::Retry;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchClarificationMessage);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDelegationMessage);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDelegationResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchEscalationMessage);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDelegationPriority);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchEscalationSeverity);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchEscalationAction);
