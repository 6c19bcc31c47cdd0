/*
 * Decides whether a role may read a knowledge item by walking fixed steps, where the first step
 * that returns a decision ends the walk. `can_access` supplies the system time to
 * `can_access_steps`, which checks preconditions, lets public items through, applies the clearance
 * gate, then looks for a path through containment, share policies and bridges, and denies when
 * none is found. A step returns an empty optional to mean "undecided, go on", which is distinct
 * from a denial. No state is kept between calls.
 */
#include "governance/access.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::governance {

namespace {

// Keeps the compiler from turning a flag back into a branch.
inline std::uint32_t opaque(std::uint32_t value) {
  // The template emits no instruction, but "+r" declares the register as both read and written, so
  // the optimizer must forget what it knew about the value, such as that it is 0 or 1.
  asm volatile("" : "+r"(value));
  return value;
}

// a < b for small ordinals, by bit arithmetic alone: not greater and not equal.
std::uint32_t less_than(std::uint32_t a, std::uint32_t b) {
  // The top bit of the wrapped difference is set when a exceeds b: for a = 3, b = 1 the difference
  // is 0xFFFFFFFE, giving 1. This holds only while the operands are less than 2^31 apart.
  const std::uint32_t greater = opaque(((b - a) >> 31) & 1u);
  // x | -x has its top bit set for every nonzero x, so the shift yields 1 for different operands
  // and the final xor turns that into 1 for equal ones.
  const std::uint32_t equal = opaque((((a ^ b) | (0u - (a ^ b))) >> 31) ^ 1u);
  return opaque(1u ^ (greater | equal));
}

// Equality is tested separately, so a unit covers itself whether or not `is_prefix_of` counts an
// address as its own prefix.
bool covers(const Address& unit, const Address& address) { return unit == address || unit.is_prefix_of(address); }

// Leaves `allowed` at its default, as the other denials here do; `reason` is the readable text and
// `failure` the fixed code for the audit map.
AccessDecision precondition_denial(std::string reason, std::string_view failure) {
  AccessDecision d;
  d.reason = std::move(reason);
  d.step_reached = 0;
  d.audit_details = {{"step", "0: preconditions"}, {"failure", std::string(failure)}};
  return d;
}

// The reason is the same for each clearance failure; what exactly failed goes into `denial_detail`
// alone, so a caller that shows only `reason` does not reveal it.
AccessDecision clearance_denial(std::string detail) {
  AccessDecision d;
  d.reason = "access denied";
  d.step_reached = 2;
  d.denial_detail = std::move(detail);
  d.audit_details = {{"step", "2: clearance"}, {"failure", "insufficient_clearance"}};
  return d;
}

// The null test must come first because the later checks read the node. Organization mismatch is
// reported ahead of vacancy, and suspension ahead of vacancy, so a role that is both suspended and
// vacant gets the suspension text.
std::optional<AccessDecision> preconditions(const AccessInputs& in, const OrgNode* node) {
  if (node == nullptr) {
    return precondition_denial(fmt::format("role not found in compiled org: '{}'", in.role_id), "role_not_found");
  }
  if (in.org.org_id != in.item.org_id) {
    return precondition_denial(
        fmt::format("org mismatch: role org '{}' != knowledge org '{}'", in.org.org_id, in.item.org_id), "org_mismatch");
  }
  std::string inner;
  if (node->is_suspended) {
    inner = fmt::format("role '{}' is suspended due to vacant parent with auto_suspend_on_vacancy", in.role_id);
  } else if (node->is_vacant) {
    inner = fmt::format("role '{}' is vacant with no acting designation", in.role_id);
  } else {
    return std::nullopt;
  }
  return precondition_denial(fmt::format("vacant role cannot access knowledge: '{}' ({})", in.role_id, inner),
                             "vacant_role");
}

// Every condition is evaluated and every message formatted; only the flags choose.
std::optional<AccessDecision> clearance_gate(const KnowledgeItem& item, TrustPostureLevel posture,
                                             const RoleClearance& clearance) {
  const auto ceiling = static_cast<std::uint32_t>(posture_ceiling(posture));
  const auto granted = static_cast<std::uint32_t>(clearance.max_clearance);
  const std::uint32_t capped = opaque(less_than(ceiling, granted));
  // The lower of the two levels, chosen by arithmetic: with ceiling 1 and granted 3, capped is 1
  // and the sum is 1*1 + 0*3 = 1; with ceiling 3 and granted 1, capped is 0 and the sum is 0*3 +
  // 1*1 = 1.
  const std::uint32_t effective = opaque(capped * ceiling + (1u - capped) * granted);
  const auto required = static_cast<std::uint32_t>(item.classification);

  const std::uint32_t vetting_failed =
      opaque(static_cast<std::uint32_t>(clearance.vetting_status != VettingStatus::Active));
  const std::uint32_t insufficient = opaque(less_than(effective, required));
  std::vector<std::string> missing;
  for (const std::string& c : item.compartments) {
    if (!clearance.compartments.contains(c)) missing.push_back(c);
  }
  // Missing compartments count only from Secret upward, though the list above is collected at each
  // level. The single & on integers evaluates all three operands, where && would stop at the first
  // false one.
  const std::uint32_t compartment_failed =
      opaque(static_cast<std::uint32_t>(item.classification >= ClassificationLevel::Secret) &
             static_cast<std::uint32_t>(!item.compartments.empty()) & static_cast<std::uint32_t>(!missing.empty()));

  // Built even when nothing failed. The cast back to the enum is valid because the effective value
  // is always one of the two enum values it was chosen from.
  const std::string messages[3] = {
      fmt::format("clearance vetting status is {} (must be ACTIVE)", vetting_caps(clearance.vetting_status)),
      fmt::format("insufficient clearance: effective {} < required {}",
                  classification_name(static_cast<ClassificationLevel>(effective)),
                  classification_name(item.classification)),
      fmt::format("missing compartments for {} access: {}", classification_name(item.classification),
                  core::text_forms::string_list_debug(missing)),
  };
  // Must stay in the same order as the messages, since the loop below pairs them by index; several
  // failures are joined with "; ".
  const std::uint32_t flags[3] = {vetting_failed, insufficient, compartment_failed};
  if (opaque(vetting_failed | insufficient | compartment_failed) == 0) return std::nullopt;
  std::string detail;
  for (int i = 0; i < 3; ++i) {
    if (flags[i] == 0) continue;
    if (!detail.empty()) detail += "; ";
    detail += messages[i];
  }
  return clearance_denial(std::move(detail));
}

// Tries the narrowest relation first, so when several hold, the audit trail names the earliest. An
// empty result only means that containment gives no path, and the policies and bridges still get
// their turn.
std::optional<AccessDecision> containment_paths(const Address& role, const Address& owner) {
  if (same_containment_unit(role, owner)) {
    return AccessDecision::granted("same organizational unit", "3a: same_unit")
        .with_detail("step", "3a: same_unit")
        .with_detail("role_unit", containment_unit_text(role))
        .with_detail("owner_unit", containment_unit_text(owner));
  }
  if (role.is_prefix_of(owner)) {
    return AccessDecision::granted("downward visibility (supervisor)", "3b: downward")
        .with_detail("step", "3b: downward")
        .with_detail("role_address", role.text())
        .with_detail("owner_address", owner.text());
  }
  if (team_inherits_department(role, owner)) {
    return AccessDecision::granted("team inherits department knowledge", "3c: t_inherits_d")
        .with_detail("step", "3c: t_inherits_d");
  }
  return std::nullopt;
}

bool has_team(const Address& a) {
  for (const AddressSegment& s : a.segments()) {
    if (s.node_type == NodeType::Team) return true;
  }
  return false;
}

// The size test guards the two index reads, so an address of one segment or none is simply not a
// match.
bool starts_with_department_head(const Address& a) {
  const auto& s = a.segments();
  return s.size() >= 2 && s[0].node_type == NodeType::Department && s[1].node_type == NodeType::Role;
}

bool path_in_shared_paths(const std::vector<std::string>& entries, const std::string& path) {
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    if (path == entry) return true;
    // The prefix must end at a slash: entry "docs" admits "docs/a" but not "docs2". Indexing at
    // the entry's length stays in range because equal strings returned above, which leaves the
    // path strictly longer.
    if (path.starts_with(entry) && (entry.back() == '/' || path[entry.size()] == '/')) return true;
  }
  return false;
}

}  // namespace

// Fills in step 3, the path-finding stage that containment, policies and bridges share; the public
// shortcut belongs to step 1 and sets its fields itself.
AccessDecision AccessDecision::granted(std::string reason, std::string access_path) {
  AccessDecision d;
  d.allowed = true;
  d.step_reached = 3;
  d.reason = std::move(reason);
  d.access_path = std::move(access_path);
  return d;
}

// Callable only on a temporary or a moved decision, which lets grants be built in one chained
// expression without copying the audit map. A repeated key keeps the last value.
AccessDecision AccessDecision::with_detail(std::string key, std::string value) && {
  audit_details.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

// Both addresses must have a unit: two addresses without one are not treated as sharing it.
bool same_containment_unit(const Address& role, const Address& owner) {
  const auto a = role.containment_unit();
  const auto b = owner.containment_unit();
  return a && b && *a == *b;
}

// Applies to a role with a team in its address and an owner with none, when both start with the
// same department segment followed by the same role segment.
bool team_inherits_department(const Address& role, const Address& owner) {
  if (!has_team(role) || has_team(owner)) return false;
  if (!starts_with_department_head(role) || !starts_with_department_head(owner)) return false;
  return role.segments()[0] == owner.segments()[0] && role.segments()[1] == owner.segments()[1];
}

std::string containment_unit_text(const Address& address) {
  const auto unit = address.containment_unit();
  return unit ? unit->text() : "none";
}

// Both sides must match. The role side is looser than the owner side: the target may lie above the
// role or its unit, or below the role's unit.
bool ksp_matches_pair(const KnowledgeSharePolicy& policy, const Address& role, const Address& owner) {
  // The owner side looks down only: a source unit shares what lies at or below it, never
  // what the head above it owns.
  const auto owner_unit = owner.containment_unit();
  const bool owner_side = covers(policy.source_unit_address, owner) ||
                          (owner_unit && covers(policy.source_unit_address, *owner_unit));
  const auto role_unit = role.containment_unit();
  const bool role_side =
      covers(policy.target_unit_address, role) ||
      (role_unit && (covers(policy.target_unit_address, *role_unit) || covers(*role_unit, policy.target_unit_address)));
  return owner_side && role_side;
}

// Returns the code of the first limit the request breaks, or nothing when it meets them all. An
// empty list or unset minimum imposes no limit, but once a path or type list is set, an item
// lacking that attribute fails it.
std::optional<std::string_view> ksp_scope_failure(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                                  ClassificationLevel max_clearance, TrustPostureLevel posture) {
  if (!policy.shared_paths.empty()) {
    if (!item.path || unscoped_path(*item.path) || !path_in_shared_paths(policy.shared_paths, *item.path)) {
      return "ksp_path_scope";
    }
  }
  if (!policy.shared_types.empty() && (!item.knowledge_type || !policy.shared_types.contains(*item.knowledge_type))) {
    return "ksp_type_scope";
  }
  if (!policy.shared_classifications.empty() && !policy.shared_classifications.contains(item.classification)) {
    return "ksp_classification_scope";
  }
  if (policy.min_clearance && max_clearance < *policy.min_clearance) return "ksp_min_clearance";
  if (policy.min_authority_level && posture < *policy.min_authority_level) return "ksp_min_authority";
  return std::nullopt;
}

// A skipped policy has no say at all, whereas one that applies but fails its scope can lead to a
// denial. The time limits are inclusive: a policy still counts at the exact instant of
// `expires_at`, `not_before` or `not_after`.
bool ksp_skipped(const KnowledgeSharePolicy& policy, const KnowledgeItem& item, core::UtcNanos now) {
  if (!policy.is_active) return true;
  if (policy.expires_at && *policy.expires_at < now) return true;
  if (policy.conditions && policy.conditions->time_window) {
    const KspTimeWindow& w = *policy.conditions->time_window;
    if ((w.not_before && now < *w.not_before) || (w.not_after && now > *w.not_after)) return true;
  }
  return policy.max_classification < item.classification;
}

std::optional<AccessDecision> ksp_step(const Address& role, const Address& owner, const KnowledgeItem& item,
                                       std::span<const KnowledgeSharePolicy> policies, core::UtcNanos evaluation_time,
                                       ClassificationLevel max_clearance, TrustPostureLevel posture) {
  std::optional<AccessDecision> denial;
  for (const KnowledgeSharePolicy& policy : policies) {
    if (ksp_skipped(policy, item, evaluation_time) || !ksp_matches_pair(policy, role, owner)) continue;
    const auto failure = ksp_scope_failure(policy, item, max_clearance, posture);
    if (!failure) {
      return AccessDecision::granted(fmt::format("knowledge share policy '{}' grants access", policy.id), "3d: ksp")
          .with_detail("step", "3d: ksp")
          .with_detail("ksp_id", policy.id);
    }
    // Only the first scope failure is kept, and the loop goes on because a later policy may still
    // grant. With one failing policy followed by one that passes, the result is the grant.
    if (!denial) {
      AccessDecision d;
      d.step_reached = 3;
      d.reason = fmt::format("knowledge share policy '{}' denies access (scope: {})", policy.id, *failure);
      d.audit_details = {{"step", "3d: ksp"}, {"ksp_id", policy.id}, {"failure", std::string(*failure)}};
      denial = std::move(d);
    }
  }
  return denial;
}

// A caller can fix the time the bridges are judged by through `wall_now`; otherwise the clock is
// read at each call.
core::UtcNanos AccessInputs::wall_time() const {
  if (wall_now) return *wall_now;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A bridge that does not fit is passed over and never denies. Addresses are compared for equality,
// so a bridge does not extend to roles beneath its ends.
std::optional<AccessDecision> bridge_step(const Address& role, const Address& owner, ClassificationLevel classification,
                                          const std::optional<std::string>& path, std::span<const ZarnBridge> bridges,
                                          core::UtcNanos wall_now) {
  for (const ZarnBridge& bridge : bridges) {
    if (!bridge.is_usable_at(wall_now) || bridge.max_classification < classification) continue;
    // Once a bridge restricts read paths, an item without a path cannot use it.
    if (bridge.read_paths && (!path || !bridge.path_allowed_for_read(*path))) continue;
    const bool a_to_b = role == bridge.role_a_address && owner == bridge.role_b_address;
    const bool b_to_a = role == bridge.role_b_address && owner == bridge.role_a_address;
    // One-way bridges let the A side read what B owns, not the reverse; bilateral ones accept
    // either orientation.
    if (bridge.bilateral ? !(a_to_b || b_to_a) : !a_to_b) continue;
    const bool bilateral = bridge.bilateral;
    return AccessDecision::granted(bilateral ? fmt::format("bilateral bridge '{}' grants access", bridge.id)
                                             : fmt::format("unilateral bridge '{}' grants access (A->B)", bridge.id),
                                   "3e: bridge")
        .with_detail("step", "3e: bridge")
        .with_detail("bridge_id", bridge.id)
        .with_detail("direction", bilateral ? "bilateral" : "unilateral_a_to_b");
  }
  return std::nullopt;
}

AccessDecision can_access_steps(const AccessInputs& in, core::UtcNanos evaluation_time) {
  const OrgNode* node = in.org.node_by_role_id(in.role_id);
  // Runs ahead of the public shortcut, so a vacant or suspended role is refused even public items.
  if (auto denial = preconditions(in, node)) return std::move(*denial);
  if (in.item.classification == ClassificationLevel::Public) {
    AccessDecision d;
    d.allowed = true;
    d.reason = "public knowledge is accessible org-wide";
    d.step_reached = 1;
    d.access_path = "1: public";
    d.audit_details = {{"step", "1: public_shortcut"}, {"classification", "PUBLIC"}};
    return d;
  }
  // An unset lookup counts as having no record, so it ends in a denial just as a lookup that finds
  // nothing does.
  const std::optional<RoleClearance> clearance = in.clearance ? in.clearance(in.role_id) : std::nullopt;
  if (!clearance) return clearance_denial(fmt::format("no clearance record for role '{}'", in.role_id));
  if (auto denial = clearance_gate(in.item, in.posture, *clearance)) return std::move(*denial);

  const Address& role = node->address;
  const Address& owner = in.item.owner_address;
  if (auto grant = containment_paths(role, owner)) return std::move(*grant);
  // A denial from the policies ends the walk as a grant does, so bridges are consulted only when
  // no policy both applied and matched the pair.
  if (auto policy = ksp_step(role, owner, in.item, in.policies, evaluation_time, clearance->max_clearance, in.posture)) {
    return std::move(*policy);
  }
  if (auto bridge = bridge_step(role, owner, in.item.classification, in.item.path, in.bridges, in.wall_time())) {
    return std::move(*bridge);
  }
  AccessDecision d;
  d.reason = "no access path found \u2014 default deny";
  d.step_reached = 4;
  d.audit_details = {{"step", "4: default_deny"}, {"role_id", std::string(in.role_id)}, {"knowledge_id", in.item.id}};
  return d;
}

AccessDecision can_access(const AccessInputs& in) {
  return can_access_steps(in, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// Checks vacancy by address instead of role id and without any item, with suspension again
// reported first. An unknown address is a kind of its own, so callers can tell it from a blocked
// role.
VacancyPrecondition role_vacancy_precondition(std::string_view address_text, const CompiledOrg& org) {
  const OrgNode* node = org.node(address_text);
  if (node == nullptr) return {VacancyPrecondition::Kind::NotFound, {}};
  if (node->is_suspended) {
    return {VacancyPrecondition::Kind::Blocked,
            fmt::format("role at address '{}' is suspended due to vacant parent with auto_suspend_on_vacancy",
                        address_text)};
  }
  if (node->is_vacant) {
    return {VacancyPrecondition::Kind::Blocked,
            fmt::format("role at address '{}' is vacant with no acting designation", address_text)};
  }
  return {VacancyPrecondition::Kind::Clear, {}};
}

}  // namespace verided::governance
