/*
 * Lets Python read the governance layer's knowledge records, and build two kinds of them. Small
 * free functions each take a wrapper by const reference and return a new value, and the `define()`
 * specialisations at the end bind those functions to Python names. Text from Python enters through
 * `level_from_str` and `make_item`, which parse it into governance types and hand back an
 * `ErrorValue` when it does not parse. The policy, decision and trace classes register getters and
 * a repr but no constructor, so they only carry results outwards. Absent optional fields reach
 * Python as None.
 */
#include "bindings/python/zarn/zarn_knowledge.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"

namespace verided::py {

namespace zarn_knowledge_ops {

using zarn::PyAccessDecision;
using zarn::PyClassificationLevel;
using zarn::PyKnowledgeItem;

// The numbers in this text have to agree with the enumerator values, because `level_value` hands
// those out by a plain cast.
constexpr const char* kLevelDoc =
    "Knowledge classification level, ordered by value.\n"
    "\n"
    "Levels: public (0), restricted (1), confidential (2), secret (3), top_secret (4).";
constexpr const char* kItemDoc = "A knowledge item protected by ZARN governance.";
constexpr const char* kDecisionDoc = "Result of a knowledge access check.";

// ---- ZarnClassificationLevel ----

Result<PyClassificationLevel, ErrorValue> level_from_str(std::string_view s) {
  // The parser's error already fits this function's result, so it passes on unchanged; the address
  // error in `make_item` has to be wrapped with `value_error` first.
  auto level = zarn::parse_classification_level(s);
  if (!level) return unexpected(std::move(level.error()));
  return PyClassificationLevel{*level};
}

// Bound twice, as the `name` getter and as `str()`, so `str(level)` and `level.name` give the same
// text. A change here alters both.
std::string level_name(const PyClassificationLevel& self) { return std::string(governance::classification_name(self.level)); }
// The cast exposes the enumerator's own number, so confidential reads as 2. Renumbering the enum
// would change what Python callers compare and store.
std::int64_t level_value(const PyClassificationLevel& self) { return static_cast<std::int64_t>(self.level); }
// The name appears without quotes, as in `ZarnClassificationLevel(secret)` for level 3.
std::string level_repr(const PyClassificationLevel& self) {
  return fmt::format("ZarnClassificationLevel({})", governance::classification_name(self.level));
}

// ---- ZarnKnowledgeItem ----

// `name` is accepted for callers that label their items; the access decision never reads it.
Result<PyKnowledgeItem, ErrorValue> make_item(std::string id, std::string_view owner_address,
                                              std::string_view classification,
                                              std::optional<std::vector<std::string>> compartments, std::string org_id,
                                              std::optional<std::string> /*name*/, std::optional<std::string> path,
                                              std::optional<std::string> knowledge_type) {
  // The owner is parsed before the classification, so when both arguments are bad the caller sees
  // the address error. The parser's message is kept and wrapped as a Python-facing error.
  auto owner = governance::Address::parse(owner_address);
  if (!owner) return unexpected(value_error(owner.error().message()));
  auto level = zarn::parse_classification_level(classification);
  if (!level) return unexpected(std::move(level.error()));
  // Filling starts only once both parses have succeeded, so a failed call never leaves a partly
  // built item behind. From here on no step returns an error.
  governance::KnowledgeItem item;
  item.id = std::move(id);
  item.owner_address = std::move(*owner);
  item.classification = *level;
  // None and an empty list give the same item, one without compartments, since `item` starts out
  // with an empty set. The difference is lost: `item_compartments` returns an empty list for both.
  if (compartments) item.compartments.insert(compartments->begin(), compartments->end());
  item.org_id = std::move(org_id);
  // The optionals are moved whole, so None stays distinct from an empty string: a path of None
  // reads back as None, while an empty text reads back as an empty text.
  item.path = std::move(path);
  item.knowledge_type = std::move(knowledge_type);
  return PyKnowledgeItem{std::move(item)};
}

std::string item_id(const PyKnowledgeItem& self) { return self.item.id; }
// Renders the parsed address again instead of keeping the caller's spelling, so the text can
// differ from what was passed to the constructor.
std::string item_owner(const PyKnowledgeItem& self) { return self.item.owner_address.text(); }
// Wraps the bare enum value so that Python receives the same class that `from_str` produces, with
// its `name` and `value`.
PyClassificationLevel item_classification(const PyKnowledgeItem& self) { return {self.item.classification}; }
// Copies in the order of the stored set, which need not be the order the caller listed. Changing
// the returned list leaves the item as it was.
std::vector<std::string> item_compartments(const PyKnowledgeItem& self) {
  return {self.item.compartments.begin(), self.item.compartments.end()};
}
std::string item_org_id(const PyKnowledgeItem& self) { return self.item.org_id; }
std::optional<std::string> item_path(const PyKnowledgeItem& self) { return self.item.path; }
std::optional<std::string> item_type(const PyKnowledgeItem& self) { return self.item.knowledge_type; }
// Shows the classification as its number, unlike `level_repr`, which shows the name: a
// confidential item prints `classification=2`.
std::string item_repr(const PyKnowledgeItem& self) {
  return fmt::format("ZarnKnowledgeItem(id='{}', classification={})", self.item.id,
                     static_cast<int>(self.item.classification));
}

// ---- ZarnKnowledgeSharePolicy ----

using zarn::PyKnowledgeSharePolicy;
constexpr const char* kPolicyDoc = "A policy authorizing cross-unit knowledge sharing.";

std::string policy_id(const PyKnowledgeSharePolicy& self) { return self.policy.id; }
std::string policy_source(const PyKnowledgeSharePolicy& self) { return self.policy.source_unit_address.text(); }
std::string policy_target(const PyKnowledgeSharePolicy& self) { return self.policy.target_unit_address.text(); }
// The ceiling is a plain value and not an optional, so this getter has no None case, unlike
// `policy_min_clearance`.
PyClassificationLevel policy_ceiling(const PyKnowledgeSharePolicy& self) { return {self.policy.max_classification}; }
bool policy_active(const PyKnowledgeSharePolicy& self) { return self.policy.is_active; }
std::vector<std::string> policy_paths(const PyKnowledgeSharePolicy& self) { return self.policy.shared_paths; }
// The iterator pair copies the stored types straight into a vector. `policy_paths` can return its
// field as it is because that one is already a vector.
std::vector<std::string> policy_types(const PyKnowledgeSharePolicy& self) {
  return {self.policy.shared_types.begin(), self.policy.shared_types.end()};
}
// Needs a loop where `policy_types` copies a range, because each stored level must be put into its
// own wrapper. With no stored levels the result is an empty list, not None.
std::vector<PyClassificationLevel> policy_levels(const PyKnowledgeSharePolicy& self) {
  std::vector<PyClassificationLevel> out;
  for (auto level : self.policy.shared_classifications) out.push_back({level});
  return out;
}
// The test has to come before the dereference, since reading an empty optional is undefined. It
// also keeps two cases apart: no minimum gives None, while a stored minimum of public gives a
// level object whose value is 0.
std::optional<PyClassificationLevel> policy_min_clearance(const PyKnowledgeSharePolicy& self) {
  if (!self.policy.min_clearance) return std::nullopt;
  return PyClassificationLevel{*self.policy.min_clearance};
}
// Gives the posture as its name in plain text, whereas `policy_min_clearance` gives a level
// object. The name is copied into an owned string before it is returned.
std::optional<std::string> policy_min_authority(const PyKnowledgeSharePolicy& self) {
  if (!self.policy.min_authority_level) return std::nullopt;
  return std::string(governance::posture_name(*self.policy.min_authority_level));
}
// Two layers of optional carry two meanings. The outer one is None when the policy has no time
// window; an inner one is None when that end of the window is open. A window with only `not_after`
// set therefore reads as a pair of None and a time text.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> policy_window(
    const PyKnowledgeSharePolicy& self) {
  // The order of the two tests matters: `conditions` is checked first because `time_window` is
  // reached through it. Past this line both dereferences are valid.
  if (!self.policy.conditions || !self.policy.conditions->time_window) return std::nullopt;
  const auto& window = *self.policy.conditions->time_window;
  // The return type is spelled out because one branch returns `nullopt` and the other a string,
  // from which the compiler could not deduce a single type.
  auto text = [](const std::optional<core::UtcNanos>& at) -> std::optional<std::string> {
    if (!at) return std::nullopt;
    return zarn::instant_text(*at);
  };
  return std::make_pair(text(window.not_before), text(window.not_after));
}
std::string policy_repr(const PyKnowledgeSharePolicy& self) {
  return fmt::format("ZarnKnowledgeSharePolicy(id='{}', active={})", self.policy.id,
                     zarn::bool_word(self.policy.is_active));
}

// ---- ZarnAccessDecision ----

bool decision_allowed(const PyAccessDecision& self) { return self.decision.allowed; }
std::string decision_reason(const PyAccessDecision& self) { return self.decision.reason; }
// Widens the step to a fixed 64-bit integer, so the Python-facing signature does not depend on the
// type the record uses.
std::int64_t decision_step(const PyAccessDecision& self) { return self.decision.step_reached; }
std::optional<std::string> decision_path(const PyAccessDecision& self) { return self.decision.access_path; }
// The cast makes the step print as a number whatever integer type holds it. The reason is inserted
// as it stands, so quotes or line breaks in it appear unescaped in the repr.
std::string decision_repr(const PyAccessDecision& self) {
  return fmt::format("ZarnAccessDecision(allowed={}, step={}, reason='{}')", zarn::bool_word(self.decision.allowed),
                     static_cast<int>(self.decision.step_reached), self.decision.reason);
}

// ---- ZarnExplainStep and ZarnExplainedAccessDecision ----

using zarn::PyExplainedAccessDecision;
using zarn::PyExplainStep;
constexpr const char* kStepDoc =
    "One step of the access decision trace: one phase of the five-step access algorithm.";
constexpr const char* kExplainedDoc =
    "An access decision with its step-by-step explanation, as returned by explain_access.";

std::int64_t step_number(const PyExplainStep& self) { return self.step.step; }
std::string step_name(const PyExplainStep& self) { return self.step.name; }
// Turns the enum into its name, so Python code compares the outcome with text and not with a
// number.
std::string step_result(const PyExplainStep& self) { return std::string(governance::explain_result_name(self.step.result)); }
std::string step_reason(const PyExplainStep& self) { return self.step.reason; }
// Leaves out the step's reason, which can run over several lines; read `reason` for it.
std::string step_repr(const PyExplainStep& self) {
  return fmt::format("ZarnExplainStep(step={}, name='{}', result='{}')", static_cast<int>(self.step.step),
                     self.step.name, governance::explain_result_name(self.step.result));
}

// The wrapper holds its decision by value, so the returned object stays valid after the explained
// decision it came from is gone.
PyAccessDecision explained_decision(const PyExplainedAccessDecision& self) { return {self.explained.decision}; }
// Copies the whole trace on each read, in stored order. Indexing `steps` in a loop repeats that
// work: visiting five steps through `x.steps[i]` copies 25 of them, so callers do better to keep
// the list.
std::vector<PyExplainStep> explained_steps(const PyExplainedAccessDecision& self) {
  std::vector<PyExplainStep> out;
  out.reserve(self.explained.steps.size());
  for (const auto& step : self.explained.steps) out.push_back(PyExplainStep{step});
  return out;
}
// Asks the record through its own `allowed()`, as `explained_repr` does, so the getter and the
// repr cannot disagree.
bool explained_allowed(const PyExplainedAccessDecision& self) { return self.explained.allowed(); }
std::string explained_reason(const PyExplainedAccessDecision& self) { return self.explained.reason(); }
// Prints how many steps the trace has, not the steps themselves, which keeps the repr to one short
// line.
std::string explained_repr(const PyExplainedAccessDecision& self) {
  return fmt::format("ZarnExplainedAccessDecision(allowed={}, steps={})", zarn::bool_word(self.explained.allowed()),
                     self.explained.steps.size());
}

}  // namespace zarn_knowledge_ops

// Registers no constructor: Python gets a level from `from_str` or from getters such as
// `item_classification`. The using-directive stays inside the function so that helper names like
// `level_name` do not spill into `verided::py`.
ClassDef<zarn::PyClassificationLevel> PyClass<zarn::PyClassificationLevel>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyClassificationLevel>("ZarnClassificationLevel", kLevelDoc)
      .static_method<&level_from_str>("from_str", "Reads a classification level from its name (any letter case).",
                                      {"s"})
      .getter<&level_name>("name", "The level's name, in lower case.")
      .getter<&level_value>("value", "The level's numeric value, 0 to 4.")
      .str<&level_name>()
      .repr<&level_repr>();
}

ClassDef<zarn::PyKnowledgeItem> PyClass<zarn::PyKnowledgeItem>::define() {
  using namespace zarn_knowledge_ops;
  // The argument names stand in the parameter order of `make_item`. Swapping two of the same type,
  // such as `path` and `knowledge_type`, would still compile but cross their values. The first
  // three are required; with only those given, the item has no compartments, the org id "default",
  // and None for path and knowledge type.
  return ClassDef<zarn::PyKnowledgeItem>("ZarnKnowledgeItem", kItemDoc)
      .constructor<&make_item>({"id", "owner_address", "classification", arg("compartments", none),
                                arg("org_id", "default"), arg("name", none), arg("path", none),
                                arg("knowledge_type", none)})
      .getter<&item_id>("id", "The item's identifier.")
      .getter<&item_owner>("owner_address", "The owning role's address, in canonical form.")
      .getter<&item_classification>("classification", "The item's classification level.")
      .getter<&item_compartments>("compartments", "The compartments a reader must hold, ascending.")
      .getter<&item_org_id>("org_id", "The organisation the item belongs to.")
      .getter<&item_path>("path", "The item's knowledge path, or None.")
      .getter<&item_type>("knowledge_type", "The item's knowledge type, or None.")
      .repr<&item_repr>();
}

// Two conventions for "no limit" meet here: the list getters return an empty list, while the
// minimum and window getters return None. Python callers must test each in its own way.
ClassDef<zarn::PyKnowledgeSharePolicy> PyClass<zarn::PyKnowledgeSharePolicy>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyKnowledgeSharePolicy>("ZarnKnowledgeSharePolicy", kPolicyDoc)
      .getter<&policy_id>("id", "The policy id.")
      .getter<&policy_source>("source_unit_address", "The unit whose knowledge is shared.")
      .getter<&policy_target>("target_unit_address", "The unit whose roles may read it.")
      .getter<&policy_ceiling>("max_classification", "The ceiling of what is shared.")
      .getter<&policy_active>("is_active", "Whether the policy is in force.")
      .getter<&policy_paths>("shared_paths", "The path prefixes the policy is limited to; empty for every path.")
      .getter<&policy_types>("shared_types", "The knowledge types the policy is limited to; empty for every type.")
      .getter<&policy_levels>("shared_classifications",
                              "The exact levels the policy authorises; empty for every level up to the ceiling.")
      .getter<&policy_min_clearance>("min_clearance", "The lowest clearance a reading role must hold, or None.")
      .getter<&policy_min_authority>("min_authority_level",
                                     "The lowest posture a reading role must act under, or None.")
      .getter<&policy_window>("time_window", "The (not_before, not_after) window, or None.")
      .repr<&policy_repr>();
}

// Getters only, each reading one field of a finished decision; nothing here runs an access check.
ClassDef<zarn::PyAccessDecision> PyClass<zarn::PyAccessDecision>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyAccessDecision>("ZarnAccessDecision", kDecisionDoc)
      .getter<&decision_allowed>("allowed", "Whether the role may read the item.")
      .getter<&decision_reason>("reason", "Why, in words.")
      .getter<&decision_step>("step_reached", "The step that decided, 0 to 4.")
      .getter<&decision_path>("access_path", "The access path that allowed the read, or None.")
      .repr<&decision_repr>();
}

ClassDef<zarn::PyExplainStep> PyClass<zarn::PyExplainStep>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyExplainStep>("ZarnExplainStep", kStepDoc)
      .getter<&step_number>("step", "The step number, 0 to 4.")
      .getter<&step_name>("name", "The step's name.")
      .getter<&step_result>("result", "How the step ended: pass, allow, deny or skip.")
      .getter<&step_reason>("reason", "The step's reasoning, possibly of several lines.")
      .repr<&step_repr>();
}

// `allowed` and `reason` answer from the record directly, so a caller who needs just those avoids
// the copies that `decision` and `steps` make.
ClassDef<zarn::PyExplainedAccessDecision> PyClass<zarn::PyExplainedAccessDecision>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyExplainedAccessDecision>("ZarnExplainedAccessDecision", kExplainedDoc)
      .getter<&explained_decision>("decision", "The access decision, as a new object.")
      .getter<&explained_steps>("steps", "The steps of the trace, in order, as a new list.")
      .getter<&explained_allowed>("allowed", "Whether the role may read the item.")
      .getter<&explained_reason>("reason", "Why, in words.")
      .repr<&explained_repr>();
}

}  // namespace verided::py
