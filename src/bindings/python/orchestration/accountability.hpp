// The Python classes of accountability and clearance: `OrchAccountabilityOutcome`,
// `OrchAccountabilityRecord`, `OrchAccountabilityTracker` and `OrchClearanceEnforcer`. The
// tracker and the enforcer hold shared handles to their engine components (shared with
// governance hooks); outcomes and records are values copied in and out.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// components lock on their own, and queries copy under their locks before Python objects are
// made.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/accountability.hpp"
#include "pellix/agents/governance/clearance.hpp"

namespace verided::py::orchestration {

struct PyOrchAccountabilityOutcome {
  ::verided::pellix::agents::governance::AccountabilityOutcome outcome;
};

struct PyOrchAccountabilityRecord {
  ::verided::pellix::agents::governance::AccountabilityRecord record;
};

struct PyOrchAccountabilityTracker {
  std::shared_ptr<::verided::pellix::agents::governance::AccountabilityTracker> tracker;
};

struct PyOrchClearanceEnforcer {
  std::shared_ptr<::verided::pellix::agents::ClearanceEnforcer> enforcer;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAccountabilityOutcome);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAccountabilityRecord);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAccountabilityTracker);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchClearanceEnforcer);
