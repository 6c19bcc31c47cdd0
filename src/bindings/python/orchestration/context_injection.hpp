// The Python classes of context injection: `OrchInjectionMethod`, `OrchInjectionResult` (the
// keys handed to a child and those kept back) and `OrchContextInjector`, the stateless holder
// of the three selections.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/context_injection.hpp"

namespace verided::py::orchestration {

struct PyOrchInjectionMethod {
  ::verided::pellix::agents::InjectionMethod method = ::verided::pellix::agents::InjectionMethod::Deterministic;
};

struct PyOrchInjectionResult {
  ::verided::pellix::agents::InjectionResult result;
};

struct PyOrchContextInjector {};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchInjectionMethod);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchInjectionResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchContextInjector);
