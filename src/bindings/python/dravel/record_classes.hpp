// Read-only Python copies of trust-project records: `ProjectManifest`, `DecisionRecord`,
// `MilestoneRecord`, `AnchorRecord`, the mirror records `TrustExecutionRecord`,
// `EscalationRecord` and `InterventionRecord`, their aggregate `MirrorRecords` and the
// `CompetencyMap` computed from them. Each object owns one value; every getter returns a new
// Python value built from a copy, and `content_hash` is recomputed from the current fields on
// each call. No Python constructor: the objects are made from record values by whatever
// hands records out.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/anchors.hpp"
#include "dravel/mirror.hpp"
#include "dravel/records.hpp"

namespace verided::py::dravel {

struct PyProjectManifest {
  ::verided::dravel::ProjectManifest manifest;
};
struct PyDecisionRecord {
  ::verided::dravel::DecisionRecord record;
};
struct PyMilestoneRecord {
  ::verided::dravel::MilestoneRecord record;
};
struct PyTrustExecutionRecord {
  ::verided::dravel::ExecutionRecord record;
};
struct PyAnchorRecord {
  ::verided::dravel::AnchorRecord record;
};
struct PyEscalationRecord {
  ::verided::dravel::EscalationRecord record;
};
struct PyInterventionRecord {
  ::verided::dravel::InterventionRecord record;
};
struct PyMirrorRecords {
  ::verided::dravel::MirrorRecords records;
};
struct PyCompetencyMap {
  ::verided::dravel::CompetencyMap map;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyProjectManifest);
VERIDED_PY_CLASS(verided::py::dravel::PyDecisionRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyMilestoneRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyTrustExecutionRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyAnchorRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyEscalationRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyInterventionRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyMirrorRecords);
VERIDED_PY_CLASS(verided::py::dravel::PyCompetencyMap);
