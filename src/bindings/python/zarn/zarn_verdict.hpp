// `ZarnGovernanceVerdict`: the engine's verdict on one action (zone, reason, details), as
// returned by the verification and held-action methods. Read-only; Python cannot build one.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/verdict.hpp"

namespace verided::py::zarn {

struct PyGovernanceVerdict {
  governance::GovernanceVerdict verdict;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyGovernanceVerdict);
