// Read-only Python copies of single trust-project records: `DecisionRecord`,
// `MilestoneRecord`, `TrustExecutionRecord` and `InterventionRecord`. Each object owns one
// record; every getter returns a new value built from a copy of a field, and `content_hash`
// is recomputed from the current fields on each call. No Python constructor: the objects
// are made from record values by whatever hands records out.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/mirror.hpp"
#include "dravel/records.hpp"

namespace verided::py::dravel {

struct PyDecisionRecord {
  ::verided::dravel::DecisionRecord record;
};
struct PyMilestoneRecord {
  ::verided::dravel::MilestoneRecord record;
};
struct PyTrustExecutionRecord {
  ::verided::dravel::ExecutionRecord record;
};
struct PyInterventionRecord {
  ::verided::dravel::InterventionRecord record;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyDecisionRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyMilestoneRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyTrustExecutionRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyInterventionRecord);
