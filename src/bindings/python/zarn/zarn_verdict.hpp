// `ZarnGovernanceVerdict`: the engine's verdict on one action (zone, reason, details), as
// returned by the verification and held-action methods; and `ZarnGovernanceContext`, the
// frozen view of what one role may do under one posture. Read-only; Python builds neither.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"
#include "governance/verdict.hpp"

namespace verided::py::zarn {

struct PyGovernanceVerdict {
  governance::GovernanceVerdict verdict;
};

struct PyGovernanceContext {
  governance::GovernanceContext context;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyGovernanceVerdict);
VERIDED_PY_CLASS(verided::py::zarn::PyGovernanceContext);
