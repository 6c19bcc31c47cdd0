// The Python value classes of failure diagnosis and access: `OrchDiagnosis` (what kind of
// failure, its root cause, the recovery to try, whether a retry makes sense, free-form
// context), `OrchDiagnosisCategory`, `OrchClearanceLevel` and `OrchAgentCapability` (a
// capability entry for matching).
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/clearance.hpp"
#include "pellix/agents/planning/diagnosis.hpp"

namespace verided::py::orchestration {

struct PyOrchDiagnosis {
  ::verided::pellix::agents::Diagnosis diagnosis;
};

struct PyOrchDiagnosisCategory {
  ::verided::pellix::agents::DiagnosisCategory category = ::verided::pellix::agents::DiagnosisCategory::Transient;
};

struct PyOrchClearanceLevel {
  ::verided::pellix::agents::ClearanceLevel level = ::verided::pellix::agents::ClearanceLevel::Public;
};

struct PyOrchAgentCapability {
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDiagnosis);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDiagnosisCategory);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchClearanceLevel);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAgentCapability);
