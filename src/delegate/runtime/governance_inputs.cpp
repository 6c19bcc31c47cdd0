/*
 * Turns governance records into two kinds of text: compact JSON appended to a string the caller
 * owns, and a named-record rendering returned as a new string. The helpers in
 * governance_inputs_ops do the shared work for keys, lists, optional values and instants, once for
 * each form. The public overloads walk a record member by member and hand nested values down, so
 * an organisation runs through its departments to their teams and roles. No state is kept between
 * calls, so comma placement rests on the callers saying which key opens an object. Unset members
 * may be left out of the JSON, while the record form still prints them.
 */
#include "delegate/runtime/governance_inputs.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "core/record_text.hpp"
#include "core/time.hpp"
#include "delegate/runtime/record_debug.hpp"
#include "governance/enums.hpp"
#include "vrix/dimensions.hpp"

namespace verided::delegate::runtime {

namespace governance_inputs_ops {

namespace g = ::verided::governance;
namespace rt = core::record_text;

// Nothing tracks whether a member came before, so the caller passes first = true for the key that
// directly follows an opening brace and leaves it out after that. A wrong flag gives a missing or
// a stray comma. Exactly one value must be appended after each call.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  core::json::write_string(out, key);
  out.push_back(':');
}

// The key is already in the output when this runs, so both branches have to append a value. An
// absent text gives null and an empty one gives "", which keeps the two apart for a reader.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    core::json::write_string(out, *text);
  else
    out += "null";
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Any container, in its own order (a set in key order).
template <class Items, class Write>
void write_list(std::string& out, const Items& items, Write write) {
  out.push_back('[');
  // The separator goes in front of each item except the first, so an empty container gives [] and
  // no trailing comma can appear. For two items a and b the output grows as [ then a then a comma
  // then b then ]. The callback must append exactly one JSON value per item.
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(out, item);
  }
  out.push_back(']');
}

// The keys stand in the same order as the fields in debug_role. Members without a value come out
// as null instead of being dropped, so a role object has the same nine keys whatever it holds.
void write_role(std::string& out, const g::RoleConfig& role) {
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, role.id);
  write_key(out, "name");
  core::json::write_string(out, role.name);
  write_key(out, "reports_to_role_id");
  write_optional_text(out, role.reports_to_role_id);
  write_key(out, "is_vacant");
  write_bool(out, role.is_vacant);
  write_key(out, "is_external");
  write_bool(out, role.is_external);
  write_key(out, "agent_id");
  write_optional_text(out, role.agent_id);
  write_key(out, "is_primary_for_unit");
  write_bool(out, role.is_primary_for_unit);
  write_key(out, "unit_id");
  write_optional_text(out, role.unit_id);
  write_key(out, "auto_suspend_on_vacancy");
  write_bool(out, role.auto_suspend_on_vacancy);
  out.push_back('}');
}

void write_team(std::string& out, const g::TeamConfig& team) {
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, team.id);
  write_key(out, "name");
  core::json::write_string(out, team.name);
  write_key(out, "lead_role_id");
  core::json::write_string(out, team.lead_role_id);
  write_key(out, "roles");
  write_list(out, team.roles, write_role);
  out.push_back('}');
}

// Recursive: the function passes itself to write_list for the nested departments, and a department
// with none ends the descent with []. Stack use therefore grows with the nesting depth of the
// definition. A department's own roles are written apart from the roles inside its teams.
void write_department(std::string& out, const g::DepartmentConfig& department) {
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, department.id);
  write_key(out, "name");
  core::json::write_string(out, department.name);
  write_key(out, "head_role_id");
  core::json::write_string(out, department.head_role_id);
  write_key(out, "teams");
  write_list(out, department.teams, write_team);
  write_key(out, "roles");
  write_list(out, department.roles, write_role);
  write_key(out, "departments");
  write_list(out, department.departments, write_department);
  out.push_back('}');
}

// std::set keeps its texts sorted and unique, so equal sets give identical output whatever order
// they were filled in.
void write_text_set(std::string& out, const std::set<std::string>& texts) {
  write_list(out, texts, [](std::string& o, const std::string& text) { core::json::write_string(o, text); });
}

// The text is rendered before it is wrapped, because rt::optional takes finished text. The
// explicit std::optional<std::string> gives the conditional a common type with std::nullopt; the
// same pattern recurs in the other optional renderers below.
std::string debug_optional_text(const std::optional<std::string>& text) {
  return rt::optional(text ? std::optional<std::string>(rt::text(*text)) : std::nullopt);
}

// Renders the items one by one with the given callback and lets rt::sequence join the results,
// keeping the vector's order and its duplicates. The callback returns a string here, whereas the
// one given to write_list appends to the output.
template <class T, class Render>
std::string debug_list(const std::vector<T>& items, Render render) {
  std::vector<std::string> rendered;
  rendered.reserve(items.size());
  for (const T& item : items) rendered.push_back(render(item));
  return rt::sequence(rendered);
}

std::string debug_role(const g::RoleConfig& role) {
  return rt::Record("RoleConfig")
      .field("id", rt::text(role.id))
      .field("name", rt::text(role.name))
      .field("reports_to_role_id", debug_optional_text(role.reports_to_role_id))
      .field("is_vacant", rt::boolean(role.is_vacant))
      .field("is_external", rt::boolean(role.is_external))
      .field("agent_id", debug_optional_text(role.agent_id))
      .field("is_primary_for_unit", rt::boolean(role.is_primary_for_unit))
      .field("unit_id", debug_optional_text(role.unit_id))
      .field("auto_suspend_on_vacancy", rt::boolean(role.auto_suspend_on_vacancy))
      .finish();
}

std::string debug_team(const g::TeamConfig& team) {
  return rt::Record("TeamConfig")
      .field("id", rt::text(team.id))
      .field("name", rt::text(team.name))
      .field("lead_role_id", rt::text(team.lead_role_id))
      .field("roles", debug_list(team.roles, debug_role))
      .finish();
}

// Mirrors write_department, with the same field order and the same recursion: debug_list calls
// back into this function for the nested departments until a list is empty.
std::string debug_department(const g::DepartmentConfig& department) {
  return rt::Record("DepartmentConfig")
      .field("id", rt::text(department.id))
      .field("name", rt::text(department.name))
      .field("head_role_id", rt::text(department.head_role_id))
      .field("teams", debug_list(department.teams, debug_team))
      .field("roles", debug_list(department.roles, debug_role))
      .field("departments", debug_list(department.departments, debug_department))
      .finish();
}

// Variant names as the enumerations spell them: Public ... TopSecret, Pending ... Revoked.
std::string_view level_variant(g::ClassificationLevel level) {
  // The enumerator's numeric value is the index, so the table must follow the enumeration's order
  // and hold a name for each level passed in. Nothing here checks the range.
  return vrix::kDataClassificationVariantNames[static_cast<std::size_t>(level)];
}

std::string_view lifecycle_variant(g::KnowledgeLifecycle lifecycle) {
  // Indexed by the enumerator's value: 0 gives Unspecified and 3 gives Published. Adding or
  // reordering enumerators means changing this list to match, or the printed names shift without a
  // compile error.
  static constexpr std::string_view kNames[]{"Unspecified", "Draft", "Review", "Published", "Archived", "Retracted"};
  return kNames[static_cast<std::size_t>(lifecycle)];
}

// Both output forms take their instants from here, so one instant reads the same in each. The JSON
// writers pass the result through write_string, which quotes it; the record form uses it bare.
std::string instant_text(core::UtcNanos at) { return core::iso8601_z(core::UtcTime::from(at)); }

// Goes through rt::set where debug_list and debug_texts go through rt::sequence, so the record
// form can tell an unordered collection from an ordered one.
std::string debug_text_set(const std::set<std::string>& texts) {
  std::vector<std::string> rendered;
  for (const std::string& t : texts) rendered.push_back(rt::text(t));
  return rt::set(rendered);
}

std::string_view vetting_variant(g::VettingStatus status) {
  // The position must equal the enumerator's value, as in lifecycle_variant: 0 gives Pending and 2
  // gives Suspended.
  static constexpr std::string_view kNames[]{"Pending", "Active", "Suspended", "Expired", "Revoked"};
  return kNames[static_cast<std::size_t>(status)];
}

std::string debug_optional_instant(const std::optional<core::UtcNanos>& at) {
  return rt::optional(at ? std::optional<std::string>(instant_text(*at)) : std::nullopt);
}

std::string debug_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> rendered;
  rendered.reserve(texts.size());
  for (const std::string& t : texts) rendered.push_back(rt::text(t));
  return rt::sequence(rendered);
}

// Keeps the vector's order and duplicates, unlike write_text_set. Its (output, value) shape lets
// write_if_set take it directly as the callback for a bridge's path lists.
void write_texts(std::string& out, const std::vector<std::string>& texts) {
  write_list(out, texts, [](std::string& o, const std::string& t) { core::json::write_string(o, t); });
}

// For members whose key is written unconditionally; null fills the place after the colon when
// there is no instant. Members that should vanish when unset go through write_if_set with
// write_instant instead.
void write_instant_or_null(std::string& out, const std::optional<core::UtcNanos>& at) {
  if (at)
    core::json::write_string(out, instant_text(*at));
  else
    out += "null";
}

// A member written only when its value is set.
template <class T, class Write>
void write_if_set(std::string& out, std::string_view key, const std::optional<T>& value, Write write) {
  // Returns before the key is written, so an unset value leaves neither a key nor a comma. The key
  // always gets a leading comma, which means this can't write the first member of an object. Only
  // the optional itself is tested: one that holds an empty list is set, and comes out as the key
  // with [].
  if (!value) return;
  write_key(out, key);
  write(out, *value);
}

void write_instant(std::string& out, core::UtcNanos at) { core::json::write_string(out, instant_text(at)); }

// Two shapes share this member: a plain string for pending and approved, and an object for a
// rejection because that carries a reason. A rejection with the reason late gives
// {"rejected":{"reason":"late"}}. The reason is ignored for the other two kinds.
void write_approval_status(std::string& out, const g::BridgeApprovalStatus& status) {
  switch (status.kind) {
    case g::BridgeApprovalStatus::Kind::Pending: core::json::write_string(out, "pending"); return;
    case g::BridgeApprovalStatus::Kind::Approved: core::json::write_string(out, "approved"); return;
    // Leaves the switch for the object form below. A kind added without its own case would also
    // end up there and be written as a rejection, so extend this switch and the one in
    // debug_approval_status together.
    case g::BridgeApprovalStatus::Kind::Rejected: break;
  }
  out += "{\"rejected\":{\"reason\":";
  // The surrounding fragments are fixed JSON and are appended raw; the reason is free text and
  // needs the escaping that write_string does.
  core::json::write_string(out, status.reason);
  out += "}}";
}

std::string debug_approval_status(const g::BridgeApprovalStatus& status) {
  switch (status.kind) {
    case g::BridgeApprovalStatus::Kind::Pending: return "Pending";
    case g::BridgeApprovalStatus::Kind::Approved: return "Approved";
    case g::BridgeApprovalStatus::Kind::Rejected: break;
  }
  return rt::Record("Rejected").field("reason", rt::text(status.reason)).finish();
}

}  // namespace governance_inputs_ops

// An organisation o1 named N without departments gives
// {"org_id":"o1","name":"N","departments":[]}. The output is appended, so whatever the string
// already holds stays in front.
void write_json(std::string& out, const governance::OrgDefinition& definition) {
  using namespace governance_inputs_ops;
  out.push_back('{');
  write_key(out, "org_id", true);
  core::json::write_string(out, definition.org_id);
  write_key(out, "name");
  core::json::write_string(out, definition.name);
  write_key(out, "departments");
  write_list(out, definition.departments, write_department);
  out.push_back('}');
}

// The values are matched by position, so their order here must follow the order in which
// governance::KnowledgeItem takes them; swapping two of the same type would still compile. The
// name, creation time and lifecycle are not passed on, so they can't influence a decision made on
// the result.
governance::KnowledgeItem KnowledgeItemInput::item() const {
  return governance::KnowledgeItem{id, owner_address, classification, compartments, org_id, path, knowledge_type};
}

void write_json(std::string& out, const KnowledgeItemInput& item) {
  using namespace governance_inputs_ops;
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, item.id);
  write_key(out, "owner_address");
  governance::write_address_wire(out, item.owner_address);
  write_key(out, "classification");
  // The JSON takes the name from governance::classification_name, the record form from
  // level_variant. The two are separate sources, so a change to one spelling doesn't carry over to
  // the other.
  core::json::write_string(out, governance::classification_name(item.classification));
  write_key(out, "compartments");
  write_text_set(out, item.compartments);
  write_key(out, "org_id");
  core::json::write_string(out, item.org_id);
  // An absent name is written as null, whereas an absent path or knowledge_type further down drops
  // its key altogether.
  write_key(out, "name");
  write_optional_text(out, item.name);
  write_key(out, "created_at");
  core::json::write_string(out, instant_text(item.created_at));
  write_key(out, "lifecycle");
  core::json::write_string(out, governance::knowledge_lifecycle_name(item.lifecycle));
  // Written only when the item has them.
  if (item.path) {
    write_key(out, "path");
    core::json::write_string(out, *item.path);
  }
  if (item.knowledge_type) {
    write_key(out, "knowledge_type");
    core::json::write_string(out, *item.knowledge_type);
  }
  out.push_back('}');
}

// Prints all ten fields, including path and knowledge_type when they are unset, so the record text
// shows an absence that the JSON expresses by leaving out the key.
std::string debug_text(const KnowledgeItemInput& item) {
  using namespace governance_inputs_ops;
  return rt::Record("KnowledgeItem")
      .field("id", rt::text(item.id))
      .field("owner_address", debug_text(item.owner_address))
      .field("classification", level_variant(item.classification))
      .field("compartments", debug_text_set(item.compartments))
      .field("org_id", rt::text(item.org_id))
      .field("name", debug_optional_text(item.name))
      .field("created_at", instant_text(item.created_at))
      .field("lifecycle", lifecycle_variant(item.lifecycle))
      .field("path", debug_optional_text(item.path))
      .field("knowledge_type", debug_optional_text(item.knowledge_type))
      .finish();
}

namespace governance_inputs_ops {

// A sharing policy's conditions: the time window and its bounds only where set.
void write_share_conditions(std::string& out, const governance::KspConditions& conditions) {
  out.push_back('{');
  // Conditions without a window give {}, and a window without bounds gives {"time_window":{}}.
  // Both remain valid objects, and they stay distinct from each other.
  if (const auto& window = conditions.time_window) {
    write_key(out, "time_window", true);
    out.push_back('{');
    // Tracks whether not_before was written, since either bound may be the first member. With only
    // not_after set, first is still true and the key gets no comma; with both set it is false and
    // the comma separates them.
    bool first = true;
    if (window->not_before) {
      write_key(out, "not_before", true);
      core::json::write_string(out, instant_text(*window->not_before));
      first = false;
    }
    if (window->not_after) {
      write_key(out, "not_after", first);
      core::json::write_string(out, instant_text(*window->not_after));
    }
    out.push_back('}');
  }
  out.push_back('}');
}

}  // namespace governance_inputs_ops

void write_json(std::string& out, const governance::KnowledgeSharePolicy& policy) {
  using namespace governance_inputs_ops;
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, policy.id);
  write_key(out, "source_unit_address");
  governance::write_address_wire(out, policy.source_unit_address);
  write_key(out, "target_unit_address");
  governance::write_address_wire(out, policy.target_unit_address);
  write_key(out, "max_classification");
  core::json::write_string(out, governance::classification_name(policy.max_classification));
  write_key(out, "is_active");
  write_bool(out, policy.is_active);
  // The expiry and the creator keep their keys and fall back to null, unlike the members after
  // them, which disappear when empty or unset.
  write_key(out, "expires_at");
  if (policy.expires_at)
    core::json::write_string(out, instant_text(*policy.expires_at));
  else
    out += "null";
  write_key(out, "created_by");
  write_optional_text(out, policy.created_by);
  // An empty list leaves no key, so a reader can't tell from this JSON whether a list was empty or
  // never given. The same holds for the shared types and classifications.
  if (!policy.shared_paths.empty()) {
    write_key(out, "shared_paths");
    write_list(out, policy.shared_paths, [](std::string& o, const std::string& p) { core::json::write_string(o, p); });
  }
  if (!policy.shared_types.empty()) {
    write_key(out, "shared_types");
    write_text_set(out, policy.shared_types);
  }
  if (!policy.shared_classifications.empty()) {
    write_key(out, "shared_classifications");
    write_list(out, policy.shared_classifications, [](std::string& o, governance::ClassificationLevel level) {
      core::json::write_string(o, governance::classification_name(level));
    });
  }
  if (policy.min_clearance) {
    write_key(out, "min_clearance");
    core::json::write_string(out, governance::classification_name(*policy.min_clearance));
  }
  if (policy.min_authority_level) {
    write_key(out, "min_authority_level");
    core::json::write_string(out, governance::posture_name(*policy.min_authority_level));
  }
  // Conditions that are set but hold no window still produce "conditions":{}, which differs from a
  // policy without conditions, where the key is missing.
  if (policy.conditions) {
    write_key(out, "conditions");
    write_share_conditions(out, *policy.conditions);
  }
  out.push_back('}');
}

std::string debug_text(const governance::KnowledgeSharePolicy& policy) {
  using namespace governance_inputs_ops;
  std::vector<std::string> paths;
  for (const std::string& p : policy.shared_paths) paths.push_back(rt::text(p));
  std::vector<std::string> levels;
  // emplace_back builds the string in place from the string_view that level_variant returns;
  // push_back would not compile, because that conversion is explicit.
  for (g::ClassificationLevel l : policy.shared_classifications) levels.emplace_back(level_variant(l));
  // The nested record is built from the inside out: window first, then the conditions around it.
  // Both start as the rendering of an absent value and are replaced only when set, which keeps
  // three cases apart: no conditions, conditions without a window, and conditions with one.
  std::string conditions = rt::optional(std::nullopt);
  if (policy.conditions) {
    std::string window = rt::optional(std::nullopt);
    if (policy.conditions->time_window) {
      // Once a window exists both bounds are printed, an unset one as absent, where
      // write_share_conditions leaves it out.
      window = rt::optional(rt::Record("TimeWindow")
                                .field("not_before", debug_optional_instant(policy.conditions->time_window->not_before))
                                .field("not_after", debug_optional_instant(policy.conditions->time_window->not_after))
                                .finish());
    }
    conditions = rt::optional(rt::Record("KspConditions").field("time_window", window).finish());
  }
  return rt::Record("KnowledgeSharePolicy")
      .field("id", rt::text(policy.id))
      .field("source_unit_address", debug_text(policy.source_unit_address))
      .field("target_unit_address", debug_text(policy.target_unit_address))
      .field("max_classification", level_variant(policy.max_classification))
      .field("is_active", rt::boolean(policy.is_active))
      .field("expires_at", debug_optional_instant(policy.expires_at))
      .field("created_by", debug_optional_text(policy.created_by))
      .field("shared_paths", rt::sequence(paths))
      .field("shared_types", debug_text_set(policy.shared_types))
      .field("shared_classifications", rt::set(levels))
      .field("min_clearance", rt::optional(policy.min_clearance ? std::optional<std::string>(std::string(
                                                                       level_variant(*policy.min_clearance)))
                                                                 : std::nullopt))
      .field("min_authority_level",
             rt::optional(policy.min_authority_level
                              ? std::optional<std::string>(debug_text(*policy.min_authority_level))
                              : std::nullopt))
      .field("conditions", conditions)
      .finish();
}

// The operations keep their order. The financial limit is tested for presence and not for its
// amount, so a limit of 0 cents prints as a set value and is not confused with no limit.
std::string debug_text(const vrix::DelegationScope& scope) {
  using namespace governance_inputs_ops;
  std::vector<std::string> operations;
  for (const std::string& op : scope.operations) operations.push_back(rt::text(op));
  return rt::Record("DelegationScope")
      .field("domain", rt::text(scope.domain))
      .field("operations", rt::sequence(operations))
      .field("max_financial_cents",
             rt::optional(scope.max_financial_cents
                              ? std::optional<std::string>(rt::unsigned_integer(*scope.max_financial_cents))
                              : std::nullopt))
      .finish();
}

// The key order must stay in step with the RecordTraits specialisation for RoleClearance in the
// header, which lists the same six names for reading. A key renamed on one side only would no
// longer be found by the other.
void write_json(std::string& out, const governance::RoleClearance& clearance) {
  using namespace governance_inputs_ops;
  out.push_back('{');
  write_key(out, "role_id", true);
  core::json::write_string(out, clearance.role_id);
  write_key(out, "max_clearance");
  core::json::write_string(out, governance::classification_name(clearance.max_clearance));
  write_key(out, "compartments");
  write_text_set(out, clearance.compartments);
  write_key(out, "vetting_status");
  core::json::write_string(out, governance::vetting_name(clearance.vetting_status));
  write_key(out, "granted_by");
  write_optional_text(out, clearance.granted_by);
  write_key(out, "nda_signed");
  write_bool(out, clearance.nda_signed);
  out.push_back('}');
}

// Renders the whole tree into one string: debug_department handles each top-level department and
// descends from there.
std::string debug_text(const governance::OrgDefinition& definition) {
  using namespace governance_inputs_ops;
  return rt::Record("OrgDefinition")
      .field("org_id", rt::text(definition.org_id))
      .field("name", rt::text(definition.name))
      .field("departments", debug_list(definition.departments, debug_department))
      .finish();
}

std::string debug_text(const governance::RoleClearance& clearance) {
  using namespace governance_inputs_ops;
  return rt::Record("RoleClearance")
      .field("role_id", rt::text(clearance.role_id))
      .field("max_clearance", level_variant(clearance.max_clearance))
      .field("compartments", debug_text_set(clearance.compartments))
      .field("vetting_status", vetting_variant(clearance.vetting_status))
      .field("granted_by", debug_optional_text(clearance.granted_by))
      .field("nda_signed", rt::boolean(clearance.nda_signed))
      .finish();
}

void write_json(std::string& out, const governance::ZarnBridge& bridge) {
  using namespace governance_inputs_ops;
  // Gives one callable that serves both the direct calls for the two role addresses and
  // write_if_set for the optional lca_address.
  auto address = [](std::string& o, const g::Address& a) { g::write_address_wire(o, a); };
  out.push_back('{');
  write_key(out, "id", true);
  core::json::write_string(out, bridge.id);
  write_key(out, "role_a_address");
  address(out, bridge.role_a_address);
  write_key(out, "role_b_address");
  address(out, bridge.role_b_address);
  write_key(out, "bridge_type");
  core::json::write_string(out, g::bridge_type_name(bridge.bridge_type));
  write_key(out, "bilateral");
  write_bool(out, bridge.bilateral);
  write_key(out, "scope");
  write_optional_text(out, bridge.scope);
  write_key(out, "expires_at");
  write_instant_or_null(out, bridge.expires_at);
  write_key(out, "max_classification");
  core::json::write_string(out, g::classification_name(bridge.max_classification));
  write_key(out, "active");
  write_bool(out, bridge.active);
  write_key(out, "created_by");
  write_optional_text(out, bridge.created_by);
  write_key(out, "approval_status");
  write_approval_status(out, bridge.approval_status);
  auto text = [](std::string& o, const std::string& t) { core::json::write_string(o, t); };
  // From here to last_reviewed_at a member appears only when set. The leading comma that
  // write_if_set adds is correct because the members above are written unconditionally.
  write_if_set(out, "approved_by", bridge.approved_by, text);
  write_if_set(out, "approved_at", bridge.approved_at, write_instant);
  write_if_set(out, "lca_address", bridge.lca_address, address);
  write_if_set(out, "read_paths", bridge.read_paths, write_texts);
  write_if_set(out, "write_paths", bridge.write_paths, write_texts);
  // The interval is written as a bare decimal number, not a string: 30 days gives
  // "review_interval_days":30.
  write_if_set(out, "review_interval_days", bridge.review_interval_days,
               [](std::string& o, std::uint32_t days) { o += std::to_string(days); });
  write_if_set(out, "next_review_at", bridge.next_review_at, write_instant);
  write_if_set(out, "last_reviewed_at", bridge.last_reviewed_at, write_instant);
  // The two flags are written even when false, so they sit between the conditional members without
  // a test of their own.
  write_key(out, "suspend_on_overdue");
  write_bool(out, bridge.suspend_on_overdue);
  write_key(out, "one_time_use");
  write_bool(out, bridge.one_time_use);
  write_if_set(out, "used_at", bridge.used_at, write_instant);
  out.push_back('}');
}

// Fields follow the order of the JSON writer, but all of them are printed, set or not. The bridge
// type uses the same bridge_type_name text as the JSON, while the classification uses its variant
// name.
std::string debug_text(const governance::ZarnBridge& bridge) {
  using namespace governance_inputs_ops;
  auto optional_address = [](const std::optional<g::Address>& a) {
    return rt::optional(a ? std::optional<std::string>(debug_text(*a)) : std::nullopt);
  };
  // Presence is decided before the list is rendered, so an empty path list prints as a present,
  // empty sequence and an unset one as absent.
  auto optional_texts = [](const std::optional<std::vector<std::string>>& texts) {
    return rt::optional(texts ? std::optional<std::string>(debug_texts(*texts)) : std::nullopt);
  };
  const auto& days = bridge.review_interval_days;
  return rt::Record("ZarnBridge")
      .field("id", rt::text(bridge.id))
      .field("role_a_address", debug_text(bridge.role_a_address))
      .field("role_b_address", debug_text(bridge.role_b_address))
      .field("bridge_type", g::bridge_type_name(bridge.bridge_type))
      .field("bilateral", rt::boolean(bridge.bilateral))
      .field("scope", debug_optional_text(bridge.scope))
      .field("expires_at", debug_optional_instant(bridge.expires_at))
      .field("max_classification", level_variant(bridge.max_classification))
      .field("active", rt::boolean(bridge.active))
      .field("created_by", debug_optional_text(bridge.created_by))
      .field("approval_status", debug_approval_status(bridge.approval_status))
      .field("approved_by", debug_optional_text(bridge.approved_by))
      .field("approved_at", debug_optional_instant(bridge.approved_at))
      .field("lca_address", optional_address(bridge.lca_address))
      .field("read_paths", optional_texts(bridge.read_paths))
      .field("write_paths", optional_texts(bridge.write_paths))
      .field("review_interval_days",
             rt::optional(days ? std::optional<std::string>(rt::unsigned_integer(*days)) : std::nullopt))
      .field("next_review_at", debug_optional_instant(bridge.next_review_at))
      .field("last_reviewed_at", debug_optional_instant(bridge.last_reviewed_at))
      .field("suspend_on_overdue", rt::boolean(bridge.suspend_on_overdue))
      .field("one_time_use", rt::boolean(bridge.one_time_use))
      .field("used_at", debug_optional_instant(bridge.used_at))
      .finish();
}

}  // namespace verided::delegate::runtime
