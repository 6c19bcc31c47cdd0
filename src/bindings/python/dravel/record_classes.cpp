#include "bindings/python/dravel/record_classes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/binding_support.hpp"
#include "core/json/writer.hpp"

namespace verided::py::dravel {

namespace record_classes_ops {

namespace native = ::verided::dravel;
using Texts = std::vector<std::string>;

// The type's name as the record's JSON writes it, without the quotes.
std::string decision_type_text(const native::DecisionType& type) {
  std::string quoted;
  core::json::write_string(quoted, type.as_str());
  return quoted.substr(1, quoted.size() - 2);
}

// ---- DecisionRecord

std::string dr_id(const PyDecisionRecord& s) { return s.record.id; }
std::string dr_decision(const PyDecisionRecord& s) { return s.record.decision; }
std::string dr_rationale(const PyDecisionRecord& s) { return s.record.rationale; }
std::string dr_type(const PyDecisionRecord& s) { return decision_type_text(s.record.decision_type); }
std::optional<double> dr_confidence(const PyDecisionRecord& s) { return s.record.confidence; }
Texts dr_alternatives(const PyDecisionRecord& s) { return s.record.alternatives; }
Texts dr_risks(const PyDecisionRecord& s) { return s.record.risks; }
Texts dr_related(const PyDecisionRecord& s) { return s.record.related_decisions; }
Texts dr_evidence(const PyDecisionRecord& s) { return s.record.evidence; }
std::string dr_created_at(const PyDecisionRecord& s) { return utc_text(s.record.created_at); }
std::string dr_review(const PyDecisionRecord& s) {
  return std::string(native::review_requirement_name(s.record.review_requirement));
}
std::string dr_hash(const PyDecisionRecord& s) { return s.record.content_hash(); }
std::string dr_repr(const PyDecisionRecord& s) {
  return fmt::format("DecisionRecord(id='{}', type='{}', decision='{}')", s.record.id,
                     decision_type_text(s.record.decision_type), s.record.decision);
}

// ---- MilestoneRecord

std::string mr_id(const PyMilestoneRecord& s) { return s.record.id; }
std::string mr_version(const PyMilestoneRecord& s) { return s.record.version; }
std::string mr_description(const PyMilestoneRecord& s) { return s.record.description; }
std::optional<std::string> mr_file_path(const PyMilestoneRecord& s) { return s.record.file_path; }
std::optional<std::string> mr_file_hash(const PyMilestoneRecord& s) { return s.record.file_hash; }
std::string mr_created_at(const PyMilestoneRecord& s) { return utc_text(s.record.created_at); }
std::string mr_hash(const PyMilestoneRecord& s) { return s.record.content_hash(); }
std::string mr_repr(const PyMilestoneRecord& s) {
  return fmt::format("MilestoneRecord(id='{}', version='{}', desc='{}')", s.record.id, s.record.version,
                     s.record.description);
}

// ---- TrustExecutionRecord

std::string er_id(const PyTrustExecutionRecord& s) { return s.record.id; }
std::string er_action(const PyTrustExecutionRecord& s) { return s.record.action; }
std::string er_outcome(const PyTrustExecutionRecord& s) { return s.record.outcome; }
std::string er_category(const PyTrustExecutionRecord& s) {
  return std::string(native::competency_json_name(s.record.competency_category));
}
std::optional<std::string> er_notes(const PyTrustExecutionRecord& s) { return s.record.notes; }
std::string er_created_at(const PyTrustExecutionRecord& s) { return utc_text(s.record.created_at); }
std::string er_hash(const PyTrustExecutionRecord& s) { return s.record.content_hash(); }
std::string er_repr(const PyTrustExecutionRecord& s) {
  return fmt::format("ExecutionRecord(id='{}', action='{}', competency='{}')", s.record.id, s.record.action,
                     native::competency_json_name(s.record.competency_category));
}

// ---- InterventionRecord

std::string ir_id(const PyInterventionRecord& s) { return s.record.id; }
std::string ir_action_taken(const PyInterventionRecord& s) { return s.record.action_taken; }
std::string ir_context(const PyInterventionRecord& s) { return s.record.context; }
std::optional<std::string> ir_outcome(const PyInterventionRecord& s) { return s.record.outcome; }
std::string ir_category(const PyInterventionRecord& s) {
  return std::string(native::competency_json_name(s.record.competency_category));
}
std::string ir_created_at(const PyInterventionRecord& s) { return utc_text(s.record.created_at); }
std::string ir_hash(const PyInterventionRecord& s) { return s.record.content_hash(); }
std::string ir_repr(const PyInterventionRecord& s) {
  return fmt::format("InterventionRecord(id='{}', action='{}', competency='{}')", s.record.id, s.record.action_taken,
                     native::competency_json_name(s.record.competency_category));
}

}  // namespace record_classes_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyDecisionRecord> PyClass<dravel::PyDecisionRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyDecisionRecord>("DecisionRecord", "A recorded decision with rationale and classification.")
      .not_instantiable()
      .getter<&dr_id>("id", "Auto-generated decision ID.")
      .getter<&dr_decision>("decision", "The decision that was made.")
      .getter<&dr_rationale>("rationale", "Rationale for the decision.")
      .getter<&dr_type>("decision_type", "Classification of the decision.")
      .getter<&dr_confidence>("confidence", "Confidence level (0.0 to 1.0).")
      .getter<&dr_alternatives>("alternatives", "Alternative options considered.")
      .getter<&dr_risks>("risks", "Known risks.")
      .getter<&dr_related>("related_decisions", "IDs of related decisions.")
      .getter<&dr_evidence>("evidence", "Supporting evidence references.")
      .getter<&dr_created_at>("created_at", "When the decision was recorded (ISO 8601).")
      .getter<&dr_review>("review_requirement", "Level of review required.")
      .method<&dr_hash>("content_hash", "SHA-256 content hash.")
      .repr<&dr_repr>();
}

ClassDef<dravel::PyMilestoneRecord> PyClass<dravel::PyMilestoneRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyMilestoneRecord>("MilestoneRecord", "A recorded milestone (version checkpoint).")
      .not_instantiable()
      .getter<&mr_id>("id")
      .getter<&mr_version>("version")
      .getter<&mr_description>("description")
      .getter<&mr_file_path>("file_path")
      .getter<&mr_file_hash>("file_hash")
      .getter<&mr_created_at>("created_at")
      .method<&mr_hash>("content_hash", "")
      .repr<&mr_repr>();
}

ClassDef<dravel::PyTrustExecutionRecord> PyClass<dravel::PyTrustExecutionRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyTrustExecutionRecord>("TrustExecutionRecord",
                                                  "A mirror record for a human execution event in the trust project.")
      .not_instantiable()
      .getter<&er_id>("id")
      .getter<&er_action>("action")
      .getter<&er_outcome>("outcome")
      .getter<&er_category>("competency_category")
      .getter<&er_notes>("notes")
      .getter<&er_created_at>("created_at")
      .method<&er_hash>("content_hash", "")
      .repr<&er_repr>();
}

ClassDef<dravel::PyInterventionRecord> PyClass<dravel::PyInterventionRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyInterventionRecord>("InterventionRecord", "A mirror record for a human intervention.")
      .not_instantiable()
      .getter<&ir_id>("id")
      .getter<&ir_action_taken>("action_taken")
      .getter<&ir_context>("context")
      .getter<&ir_outcome>("outcome")
      .getter<&ir_category>("competency_category")
      .getter<&ir_created_at>("created_at")
      .method<&ir_hash>("content_hash", "")
      .repr<&ir_repr>();
}

}  // namespace verided::py
