/*
 * Presents the native trust-project records to Python as read-only classes. Each wrapper struct
 * holds a native value, small free functions read one field or derive one result from it, and the
 * `define()` specialisations at the end attach those functions as getters, methods and reprs. None
 * of the classes can be created from Python. Results are returned by value, so Python code cannot
 * alter a record through what it reads, and enums and times leave as text. The readers share no
 * state and can be called in any order.
 */
#include "bindings/python/dravel/record_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/frame/dict_builder.hpp"

namespace verided::py::dravel {

namespace record_classes_ops {

namespace native = ::verided::dravel;
using Texts = std::vector<std::string>;

// The type's name, or a custom type's text as it was given (never JSON-escaped: the text
// read back is the text recorded).
std::string decision_type_text(const native::DecisionType& type) { return std::string(type.as_str()); }

// Uses the same native names as the keys of `MirrorManager.competency_map()`, so a category read
// from a record can be looked up directly in either distribution dict. It returns an owned string,
// which gives `cm_distribution` the null-terminated text it passes on.
std::string category_text(native::CompetencyCategory category) {
  return std::string(native::competency_json_name(category));
}

// ---- ProjectManifest

std::string pm_name(const PyProjectManifest& s) { return s.manifest.project_name; }
std::string pm_author(const PyProjectManifest& s) { return s.manifest.author; }
// Times in this file go through `utc_text`, so they reach Python as strings and not as datetime
// objects, in one format for all the record classes.
std::string pm_created_at(const PyProjectManifest& s) { return utc_text(s.manifest.created_at); }
std::string pm_updated_at(const PyProjectManifest& s) { return utc_text(s.manifest.updated_at); }
std::string pm_version(const PyProjectManifest& s) { return s.manifest.version; }
// The manifest's own counter, as stored. Nothing is recounted from the records, so it is only as
// current as the manifest held in this object; the same holds for the next two counters.
std::uint64_t pm_decisions(const PyProjectManifest& s) { return s.manifest.decision_count; }
std::uint64_t pm_milestones(const PyProjectManifest& s) { return s.manifest.milestone_count; }
std::uint64_t pm_anchors(const PyProjectManifest& s) { return s.manifest.anchor_count; }
// Absent when the manifest names no anchor. It is the stored value and is not compared with the
// anchors on disk, so do not use it to decide what a new anchor links to.
std::optional<std::string> pm_last_anchor(const PyProjectManifest& s) { return s.manifest.last_anchor_id; }
// An unset posture comes back as an absent value, not as an empty string or a default name.
std::optional<std::string> pm_posture(const PyProjectManifest& s) { return s.manifest.trust_posture; }
// Puts the values between the quotes without escaping them, as the other reprs here do. A name
// with a quote in it shows as it is, so the text suits display and not parsing.
std::string pm_repr(const PyProjectManifest& s) {
  return fmt::format("ProjectManifest(name='{}', author='{}', decisions={}, milestones={}, anchors={})",
                     s.manifest.project_name, s.manifest.author, s.manifest.decision_count,
                     s.manifest.milestone_count, s.manifest.anchor_count);
}

constexpr const char* kLastAnchorDoc =
    "ID of the last anchor, if any.\n\n"
    "This is the manifest's cached value. The authoritative chain tip is derived by walking\n"
    "the signed anchor set on disk: a project whose manifest\n"
    "disagrees with the derived tip still loads, ``verify()`` reports the divergence as\n"
    "``manifest_tip_mismatch``, and the derived tip is what a new anchor links to.";

// ---- DecisionRecord

std::string dr_id(const PyDecisionRecord& s) { return s.record.id; }
std::string dr_decision(const PyDecisionRecord& s) { return s.record.decision; }
std::string dr_rationale(const PyDecisionRecord& s) { return s.record.rationale; }
// Custom types come back as their own text, so callers should expect values outside a fixed list.
std::string dr_type(const PyDecisionRecord& s) { return decision_type_text(s.record.decision_type); }
// An absent confidence means that none was recorded, which differs from a recorded 0.0. Test for
// `None` in Python, because a plain truth test treats the two alike.
std::optional<double> dr_confidence(const PyDecisionRecord& s) { return s.record.confidence; }
// This and the next three getters copy the whole list on each read. Appending to the result
// changes nothing in the record, and code that loops by index does better to read the property
// once.
Texts dr_alternatives(const PyDecisionRecord& s) { return s.record.alternatives; }
Texts dr_risks(const PyDecisionRecord& s) { return s.record.risks; }
Texts dr_related(const PyDecisionRecord& s) { return s.record.related_decisions; }
Texts dr_evidence(const PyDecisionRecord& s) { return s.record.evidence; }
std::string dr_created_at(const PyDecisionRecord& s) { return utc_text(s.record.created_at); }
// The requirement is an enum natively and leaves as its name, like the competency categories but
// through its own naming function.
std::string dr_review(const PyDecisionRecord& s) {
  return std::string(native::review_requirement_name(s.record.review_requirement));
}
// The hash is worked out by the native record when called and is not a stored field. That is why
// Python gets it as a method, `content_hash()`, while stored fields are properties.
std::string dr_hash(const PyDecisionRecord& s) { return s.record.content_hash(); }
// Shows the type through `decision_type_text`, so it matches the `decision_type` property even for
// a custom type. The rationale and the lists are left out to keep the text short.
std::string dr_repr(const PyDecisionRecord& s) {
  return fmt::format("DecisionRecord(id='{}', type='{}', decision='{}')", s.record.id,
                     decision_type_text(s.record.decision_type), s.record.decision);
}

// ---- MilestoneRecord

std::string mr_id(const PyMilestoneRecord& s) { return s.record.id; }
std::string mr_version(const PyMilestoneRecord& s) { return s.record.version; }
std::string mr_description(const PyMilestoneRecord& s) { return s.record.description; }
// The path and the hash below are separate optionals, so test each one by itself.
std::optional<std::string> mr_file_path(const PyMilestoneRecord& s) { return s.record.file_path; }
// The hash as recorded with the milestone. The file is not opened here, so a change made to it
// since does not show; compare with a fresh hash of the file to find one.
std::optional<std::string> mr_file_hash(const PyMilestoneRecord& s) { return s.record.file_hash; }
std::string mr_created_at(const PyMilestoneRecord& s) { return utc_text(s.record.created_at); }
// Covers the milestone record, whereas `file_hash` belongs to the file it names; the two are not
// interchangeable.
std::string mr_hash(const PyMilestoneRecord& s) { return s.record.content_hash(); }
// Labels the description `desc`, but the property is called `description`.
std::string mr_repr(const PyMilestoneRecord& s) {
  return fmt::format("MilestoneRecord(id='{}', version='{}', desc='{}')", s.record.id, s.record.version,
                     s.record.description);
}

// ---- AnchorRecord

std::string ar_id(const PyAnchorRecord& s) { return s.record.anchor_id; }
std::string ar_type(const PyAnchorRecord& s) { return s.record.anchor_type; }
// Empty for an anchor without a parent, such as the first of a chain. Code that walks back from
// anchor to anchor stops there.
std::optional<std::string> ar_parent(const PyAnchorRecord& s) { return s.record.parent_anchor_id; }
// Names the record the anchor vouches for, not the anchor itself, whose own ID is `anchor_id`.
// Mixing them up leads a lookup to the wrong kind of object.
std::string ar_record_id(const PyAnchorRecord& s) { return s.record.record_id; }
// The hash stored when the anchor was made. To see whether a record still matches, compare it with
// that record's `content_hash()`; this getter makes no such comparison.
std::string ar_record_hash(const PyAnchorRecord& s) { return s.record.record_hash; }
// Returned as stored text. Reading it verifies nothing, so a value here is no sign that the
// signature matches.
std::string ar_signature(const PyAnchorRecord& s) { return s.record.signature; }
std::string ar_created_at(const PyAnchorRecord& s) { return utc_text(s.record.created_at); }
// Leaves out the hash, the signature and the parent, so two anchors over one record are told apart
// by their IDs.
std::string ar_repr(const PyAnchorRecord& s) {
  return fmt::format("AnchorRecord(id='{}', type='{}', record_id='{}')", s.record.anchor_id, s.record.anchor_type,
                     s.record.record_id);
}

// ---- TrustExecutionRecord

std::string er_id(const PyTrustExecutionRecord& s) { return s.record.id; }
std::string er_action(const PyTrustExecutionRecord& s) { return s.record.action; }
std::string er_outcome(const PyTrustExecutionRecord& s) { return s.record.outcome; }
// The enum goes through `category_text`, so the property, the repr and the distribution keys agree
// on the spelling.
std::string er_category(const PyTrustExecutionRecord& s) { return category_text(s.record.competency_category); }
// Absent when no notes were given, which is kept distinct from notes that are an empty string.
std::optional<std::string> er_notes(const PyTrustExecutionRecord& s) { return s.record.notes; }
std::string er_created_at(const PyTrustExecutionRecord& s) { return utc_text(s.record.created_at); }
std::string er_hash(const PyTrustExecutionRecord& s) { return s.record.content_hash(); }
// Begins with `ExecutionRecord`, the native type's name, while the Python class is registered as
// `TrustExecutionRecord`. Code that looks for the class name in this text will not find it in
// full.
std::string er_repr(const PyTrustExecutionRecord& s) {
  return fmt::format("ExecutionRecord(id='{}', action='{}', competency='{}')", s.record.id, s.record.action,
                     native::competency_json_name(s.record.competency_category));
}

// ---- EscalationRecord

std::string sr_id(const PyEscalationRecord& s) { return s.record.id; }
std::string sr_reason(const PyEscalationRecord& s) { return s.record.reason; }
// Optional because an escalation can be recorded before it has been settled; absence means that no
// resolution was recorded.
std::optional<std::string> sr_resolution(const PyEscalationRecord& s) { return s.record.resolution; }
std::string sr_escalated_to(const PyEscalationRecord& s) { return s.record.escalated_to; }
std::string sr_created_at(const PyEscalationRecord& s) { return utc_text(s.record.created_at); }
std::string sr_hash(const PyEscalationRecord& s) { return s.record.content_hash(); }
// Says nothing about the resolution, so an open and a settled escalation look alike here; read
// `resolution` to tell them apart.
std::string sr_repr(const PyEscalationRecord& s) {
  return fmt::format("EscalationRecord(id='{}', reason='{}', escalated_to='{}')", s.record.id, s.record.reason,
                     s.record.escalated_to);
}

// ---- InterventionRecord

std::string ir_id(const PyInterventionRecord& s) { return s.record.id; }
std::string ir_action_taken(const PyInterventionRecord& s) { return s.record.action_taken; }
std::string ir_context(const PyInterventionRecord& s) { return s.record.context; }
// Optional here, while an execution record's outcome is a plain string, so code that handles both
// kinds must allow for `None`.
std::optional<std::string> ir_outcome(const PyInterventionRecord& s) { return s.record.outcome; }
std::string ir_category(const PyInterventionRecord& s) { return category_text(s.record.competency_category); }
std::string ir_created_at(const PyInterventionRecord& s) { return utc_text(s.record.created_at); }
std::string ir_hash(const PyInterventionRecord& s) { return s.record.content_hash(); }
// The label `action` shows the `action_taken` field; there is no `action` property on this class.
std::string ir_repr(const PyInterventionRecord& s) {
  return fmt::format("InterventionRecord(id='{}', action='{}', competency='{}')", s.record.id, s.record.action_taken,
                     native::competency_json_name(s.record.competency_category));
}

// ---- MirrorRecords

template <class PyRecord, class Record>
std::vector<PyRecord> record_copies(const std::vector<Record>& records) {
  // Callers name the wrapper type and the native type is deduced from the argument. The wrapper
  // must be a struct that can be brace-initialised from one record, which is then copied into it.
  // The order is kept, and an empty input gives an empty vector.
  std::vector<PyRecord> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(PyRecord{record});
  return out;
}

// Each read of this property copies all the execution records and wraps them anew. Keep the list
// in a variable when it is used more than once; two reads give equal but separate objects.
std::vector<PyTrustExecutionRecord> mx_executions(const PyMirrorRecords& s) {
  return record_copies<PyTrustExecutionRecord>(s.records.executions);
}
std::vector<PyEscalationRecord> mx_escalations(const PyMirrorRecords& s) {
  return record_copies<PyEscalationRecord>(s.records.escalations);
}
std::vector<PyInterventionRecord> mx_interventions(const PyMirrorRecords& s) {
  return record_copies<PyInterventionRecord>(s.records.interventions);
}
// Adds up the three sizes on each call instead of keeping a counter, so it agrees with the lists:
// 3 executions, 1 escalation and 2 interventions give 6.
std::uint64_t mx_total(const PyMirrorRecords& s) {
  return s.records.executions.size() + s.records.escalations.size() + s.records.interventions.size();
}
// Takes the sizes straight from the native vectors, so printing the object copies no records.
std::string mx_repr(const PyMirrorRecords& s) {
  return fmt::format("MirrorRecords(executions={}, escalations={}, interventions={})", s.records.executions.size(),
                     s.records.escalations.size(), s.records.interventions.size());
}

// ---- CompetencyMap

std::uint64_t cm_total(const PyCompetencyMap& s) { return s.map.total_records; }
// The optional is tested before it is read, because dereferencing an empty one is undefined
// behaviour. A map without a dominant category gives `None` in Python, not an empty name.
std::optional<std::string> cm_dominant(const PyCompetencyMap& s) {
  if (!s.map.dominant_category) return std::nullopt;
  return category_text(*s.map.dominant_category);
}
// Returns the rate held in the native map at full precision, while the repr rounds it to two
// decimals. Compare against this value, not against the printed one.
double cm_autonomy(const PyCompetencyMap& s) { return s.map.ai_autonomy_rate; }
// Has an entry for each category in the native distribution and no total, unlike the dict from
// `MirrorManager.competency_map()`. Look categories up with a default, since one that is missing
// from the distribution has no key.
PyRef cm_distribution(const PyCompetencyMap& s) {
  DictBuilder dict;
  // The string made by `category_text` is a temporary that lasts until `add` returns, so its
  // `c_str()` pointer is valid for the call and must not be kept beyond it.
  for (const auto& [category, count] : s.map.distribution) dict.add(category_text(category).c_str(), count);
  return dict.finish();
}
std::string cm_markdown(const PyCompetencyMap& s) { return s.map.to_markdown(); }
// The dominant category in its debug form: Some("name") or None.
std::string cm_repr(const PyCompetencyMap& s) {
  // The first branch is a `std::string` and the second a literal, which is converted to match. A
  // map led by ethical judgment shows `Some("ethical_judgment")`, with quotes, so a category name
  // cannot be mistaken for the bare `None`.
  const std::string dominant =
      s.map.dominant_category ? fmt::format("Some(\"{}\")", category_text(*s.map.dominant_category)) : "None";
  // Two decimals keep the text short: a rate of 2 in 3 prints as 0.67.
  return fmt::format("CompetencyMap(total={}, dominant={}, autonomy_rate={:.2f})", s.map.total_records, dominant,
                     s.map.ai_autonomy_rate);
}

}  // namespace record_classes_ops

}  // namespace verided::py::dravel

namespace verided::py {

// Registers getters alone, so a manifest is a snapshot: Python can neither edit it nor refresh it
// through this object.
ClassDef<dravel::PyProjectManifest> PyClass<dravel::PyProjectManifest>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyProjectManifest>("ProjectManifest", "Central bookkeeping structure for a trust project.")
      .not_instantiable()
      .getter<&pm_name>("project_name", "Project name.")
      .getter<&pm_author>("author", "Project author.")
      .getter<&pm_created_at>("created_at", "When the project was created (ISO 8601).")
      .getter<&pm_updated_at>("updated_at", "When the manifest was last updated (ISO 8601).")
      .getter<&pm_version>("version", "Current project version string.")
      .getter<&pm_decisions>("decision_count", "Number of decisions recorded.")
      .getter<&pm_milestones>("milestone_count", "Number of milestones recorded.")
      .getter<&pm_anchors>("anchor_count", "Number of anchors recorded.")
      .getter<&pm_last_anchor>("last_anchor_id", kLastAnchorDoc)
      .getter<&pm_posture>("trust_posture", "Current trust posture name, if set.")
      .repr<&pm_repr>();
}

// Stored values are properties, while the hash is a method and needs parentheses. Without them
// Python yields the bound method, which never equals a hash string.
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

// Both the path and the hash of the file are exposed, so Python code can do the comparison that
// this class leaves to its caller.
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

// The one signed record class here, and the one without a `content_hash` method; `record_hash`
// belongs to the record it refers to.
ClassDef<dravel::PyAnchorRecord> PyClass<dravel::PyAnchorRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyAnchorRecord>("AnchorRecord", "An audit anchor -- a signed checkpoint in the trust chain.")
      .not_instantiable()
      .getter<&ar_id>("anchor_id", "Unique anchor ID.")
      .getter<&ar_type>("anchor_type", "Type of anchored operation (e.g. \"decision\", \"milestone\").")
      .getter<&ar_parent>("parent_anchor_id", "ID of the parent anchor, if any.")
      .getter<&ar_record_id>("record_id", "ID of the associated record.")
      .getter<&ar_record_hash>("record_hash", "SHA-256 content hash of the associated record.")
      .getter<&ar_signature>("signature", "Hex-encoded Ed25519 signature over the record hash.")
      .getter<&ar_created_at>("created_at", "When this anchor was created (ISO 8601).")
      .repr<&ar_repr>();
}

// The Python name carries the prefix `Trust`, which its two sibling mirror classes do not have, so
// import it under that name.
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

// Has no `competency_category` getter, unlike the execution and intervention classes. Code that
// loops over mixed mirror records must not assume the property exists.
ClassDef<dravel::PyEscalationRecord> PyClass<dravel::PyEscalationRecord>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyEscalationRecord>("EscalationRecord", "A mirror record for an escalation event.")
      .not_instantiable()
      .getter<&sr_id>("id")
      .getter<&sr_reason>("reason")
      .getter<&sr_resolution>("resolution")
      .getter<&sr_escalated_to>("escalated_to")
      .getter<&sr_created_at>("created_at")
      .method<&sr_hash>("content_hash", "")
      .repr<&sr_repr>();
}

// Combines the category of an execution record with an optional result like that of an escalation,
// so both the enum text and a possible `None` occur here.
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

// The three list getters yield instances of the record classes defined above, so their elements
// have those properties and their `content_hash()`. `total` is a property, not a method.
ClassDef<dravel::PyMirrorRecords> PyClass<dravel::PyMirrorRecords>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyMirrorRecords>("MirrorRecords", "Aggregated mirror records from all three categories.")
      .not_instantiable()
      .getter<&mx_executions>("executions", "Execution records.")
      .getter<&mx_escalations>("escalations", "Escalation records.")
      .getter<&mx_interventions>("interventions", "Intervention records.")
      .getter<&mx_total>("total", "Total number of records.")
      .repr<&mx_repr>();
}

// Single figures are properties; the dict and the Markdown text are methods, since each call
// builds a new object. A dict changed by the caller therefore does not affect the next call.
ClassDef<dravel::PyCompetencyMap> PyClass<dravel::PyCompetencyMap>::define() {
  using namespace dravel::record_classes_ops;
  return ClassDef<dravel::PyCompetencyMap>("CompetencyMap",
                                           "Distribution of human competency categories across mirror records.")
      .not_instantiable()
      .getter<&cm_total>("total_records", "Total number of records analyzed.")
      .getter<&cm_dominant>("dominant_category", "The most frequently occurring competency category.")
      .getter<&cm_autonomy>("ai_autonomy_rate", "Ratio of autonomous (execution) records to total records.")
      .method<&cm_distribution>("distribution",
                                "Distribution as a dict with competency categories as keys and counts as values.")
      .method<&cm_markdown>("to_markdown", "Format as a Markdown summary.")
      .repr<&cm_repr>();
}

}  // namespace verided::py
