// The Python classes of competency requirements and compliance reports: `HumanCompetency`,
// `CompetencyRequirement`, `ComplianceStatus` and `ComplianceReport`, each a value fixed at
// creation; the report enters and leaves as JSON text.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/trust/compliance_report.hpp"

namespace verided::py::pellix {

// The six competencies that call for a person, in their fixed order.
enum class HumanCompetency : std::uint8_t {
  EthicalJudgment,
  RelationshipCapital,
  ContextualWisdom,
  CreativeSynthesis,
  EmotionalIntelligence,
  CulturalNavigation,
};

struct PyHumanCompetency {
  HumanCompetency competency = HumanCompetency::EthicalJudgment;
  friend bool operator==(const PyHumanCompetency&, const PyHumanCompetency&) = default;
};

struct PyCompetencyRequirement {
  HumanCompetency competency = HumanCompetency::EthicalJudgment;
  std::uint8_t min_level = 1;  // within 1 to 5
  std::string justification;
};

struct PyComplianceStatus {
  ::verided::pellix::trust::ComplianceStatus status = ::verided::pellix::trust::ComplianceStatus::Compliant;
  friend bool operator==(const PyComplianceStatus&, const PyComplianceStatus&) = default;
};

struct PyComplianceReport {
  ::verided::pellix::trust::ComplianceReport report;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyHumanCompetency);
VERIDED_PY_CLASS(verided::py::pellix::PyCompetencyRequirement);
VERIDED_PY_CLASS(verided::py::pellix::PyComplianceStatus);
VERIDED_PY_CLASS(verided::py::pellix::PyComplianceReport);
