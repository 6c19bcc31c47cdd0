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

constexpr const char* kLevelDoc =
    "Knowledge classification level, ordered by value.\n"
    "\n"
    "Levels: public (0), restricted (1), confidential (2), secret (3), top_secret (4).";
constexpr const char* kItemDoc = "A knowledge item protected by ZARN governance.";
constexpr const char* kDecisionDoc = "Result of a knowledge access check.";

// ---- ZarnClassificationLevel ----

Result<PyClassificationLevel, ErrorValue> level_from_str(std::string_view s) {
  auto level = zarn::parse_classification_level(s);
  if (!level) return unexpected(std::move(level.error()));
  return PyClassificationLevel{*level};
}

std::string level_name(const PyClassificationLevel& self) { return std::string(governance::classification_name(self.level)); }
std::int64_t level_value(const PyClassificationLevel& self) { return static_cast<std::int64_t>(self.level); }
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
  auto owner = governance::Address::parse(owner_address);
  if (!owner) return unexpected(value_error(owner.error().message()));
  auto level = zarn::parse_classification_level(classification);
  if (!level) return unexpected(std::move(level.error()));
  governance::KnowledgeItem item;
  item.id = std::move(id);
  item.owner_address = std::move(*owner);
  item.classification = *level;
  if (compartments) item.compartments.insert(compartments->begin(), compartments->end());
  item.org_id = std::move(org_id);
  item.path = std::move(path);
  item.knowledge_type = std::move(knowledge_type);
  return PyKnowledgeItem{std::move(item)};
}

std::string item_id(const PyKnowledgeItem& self) { return self.item.id; }
std::string item_owner(const PyKnowledgeItem& self) { return self.item.owner_address.text(); }
PyClassificationLevel item_classification(const PyKnowledgeItem& self) { return {self.item.classification}; }
std::vector<std::string> item_compartments(const PyKnowledgeItem& self) {
  return {self.item.compartments.begin(), self.item.compartments.end()};
}
std::string item_org_id(const PyKnowledgeItem& self) { return self.item.org_id; }
std::optional<std::string> item_path(const PyKnowledgeItem& self) { return self.item.path; }
std::optional<std::string> item_type(const PyKnowledgeItem& self) { return self.item.knowledge_type; }
std::string item_repr(const PyKnowledgeItem& self) {
  return fmt::format("ZarnKnowledgeItem(id='{}', classification={})", self.item.id,
                     static_cast<int>(self.item.classification));
}

// ---- ZarnAccessDecision ----

bool decision_allowed(const PyAccessDecision& self) { return self.decision.allowed; }
std::string decision_reason(const PyAccessDecision& self) { return self.decision.reason; }
std::int64_t decision_step(const PyAccessDecision& self) { return self.decision.step_reached; }
std::optional<std::string> decision_path(const PyAccessDecision& self) { return self.decision.access_path; }
std::string decision_repr(const PyAccessDecision& self) {
  return fmt::format("ZarnAccessDecision(allowed={}, step={}, reason='{}')", zarn::bool_word(self.decision.allowed),
                     static_cast<int>(self.decision.step_reached), self.decision.reason);
}

}  // namespace zarn_knowledge_ops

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

ClassDef<zarn::PyAccessDecision> PyClass<zarn::PyAccessDecision>::define() {
  using namespace zarn_knowledge_ops;
  return ClassDef<zarn::PyAccessDecision>("ZarnAccessDecision", kDecisionDoc)
      .getter<&decision_allowed>("allowed", "Whether the role may read the item.")
      .getter<&decision_reason>("reason", "Why, in words.")
      .getter<&decision_step>("step_reached", "The step that decided, 0 to 4.")
      .getter<&decision_path>("access_path", "The access path that allowed the read, or None.")
      .repr<&decision_repr>();
}

}  // namespace verided::py
