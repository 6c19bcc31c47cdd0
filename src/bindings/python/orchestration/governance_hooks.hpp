// The Python class `OrchGovernanceHooks`: the ten governance components of a governed run in
// one bundle. It holds the very handles of the Python component objects it was built from,
// so whatever a governed run records through it is read back through those objects.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock; the
// bundle never changes after construction and each component locks on its own.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/monitor/governance_hooks.hpp"

namespace verided::py::orchestration {

struct PyOrchGovernanceHooks {
  ::verided::pellix::agents::GovernanceHooks hooks;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchGovernanceHooks);
