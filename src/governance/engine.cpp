/*
 * Builds a GovernanceEngine from an organisation definition, answers its organisation queries and
 * adapts its ZarnError operations for callers that expect a GovernanceError. Construction compiles
 * the definition first, then shares one read-only compiled organisation between the engine and its
 * organisation store. The queries run under the engine's read lock and return copies, while
 * envelope composition reads the stores without taking that lock. The adapters forward to the
 * fuller operation and keep only the error's message, so their callers cannot tell kinds of
 * failure apart.
 */
#include "governance/engine.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/json/record.hpp"
#include "core/text_forms.hpp"
#include "governance/access.hpp"
#include "core/utf8.hpp"

namespace verided::governance {

Result<OrgDefinition, core::json::Error> OrgDefinition::deserialize(std::string_view json) {
  return core::json::read<OrgDefinition>(json);
}

Result<std::shared_ptr<GovernanceEngine>, GovernanceError> GovernanceEngine::create(const OrgDefinition& organisation) {
  auto engine = build(organisation);
  if (!engine) return unexpected(GovernanceError{engine.error().message()});
  return std::move(*engine);
}

Result<EffectiveEnvelopeSnapshot, GovernanceError> GovernanceEngine::compute_envelope(
    std::string_view role_address, std::optional<std::string_view> task_id) {
  auto snapshot = compute_chain_envelope(role_address, task_id);
  if (!snapshot) return unexpected(GovernanceError{snapshot.error().message()});
  return std::move(*snapshot);
}

Result<bool, GovernanceError> GovernanceEngine::is_snapshot_current(std::string_view role_address,
                                                                    const EffectiveEnvelopeSnapshot& snapshot) {
  // An error means the comparison could not be made, which is not the same as false, a snapshot
  // that no longer matches.
  auto current = is_envelope_current(role_address, snapshot);
  if (!current) return unexpected(GovernanceError{current.error().message()});
  return *current;
}

std::optional<GovernanceError> check_action_text(std::string_view action) {
  if (action.empty()) return GovernanceError{"action is empty"};
  // The limit counts bytes, not characters: 640 pass, 641 are refused, and a three-byte UTF-8
  // character uses up three. The message spells the number out, so it has to change together with
  // kMaxActionBytes.
  if (action.size() > kMaxActionBytes) return GovernanceError{"action exceeds 640 bytes"};
  if (core::utf8::has_control_or_break(action)) return GovernanceError{"action contains a control character"};
  return std::nullopt;
}

}  // namespace verided::governance

namespace verided::governance {

namespace {

Verdict to_verdict(const GovernanceVerdict& v) {
  Verdict out;
  out.zone = v.zone;
  out.reason = v.reason;
  out.action = v.action;
  out.role_address = v.role_address;
  for (const auto& [key, value] : v.details) out.details.insert(key, core::json::Json(value));
  return out;
}

}  // namespace

// Each call makes fresh stores, so two engines built this way share no envelopes, clearances or
// held actions.
GovernanceStores GovernanceStores::in_memory(std::shared_ptr<const CompiledOrg> org) {
  return GovernanceStores{std::make_shared<MemoryEnvelopeStore>(),     std::make_shared<MemoryClearanceStore>(),
                          std::make_shared<MemoryAccessPolicyStore>(), std::make_shared<MemoryVacancyStore>(),
                          std::make_shared<MemoryHeldActionStore>(),   std::make_shared<MemoryOrgStore>(std::move(org))};
}

VacancyStatus vacancy_status(const CompiledOrg& org) {
  VacancyStatus status;
  for (const auto& [key, node] : org.nodes) {
    if (node.node_type != NodeType::Role) continue;
    ++status.total_roles;
    if (node.is_vacant) status.vacant_role_ids.push_back(node.node_id);
  }
  status.vacant_roles = status.vacant_role_ids.size();
  // A fraction from 0 to 1: 3 vacant of 12 roles give 0.25. Without roles the guard answers 0.0,
  // where the division would give NaN.
  status.vacancy_rate =
      status.total_roles == 0 ? 0.0 : static_cast<double>(status.vacant_roles) / static_cast<double>(status.total_roles);
  return status;
}

std::vector<RoleSummary> role_summaries(const CompiledOrg& org, const OrgDefinition& definition) {
  std::vector<RoleSummary> out;
  for (const auto& [key, node] : org.nodes) {
    if (node.node_type != NodeType::Role) continue;
    std::string department;
    const AddressSegment& first = node.address.segments().front();
    // Sequences are taken as starting at 1, so sequence 2 reads departments[1]. A sequence beyond
    // the definition's list leaves the department empty, as happens in an engine constructed with
    // a default OrgDefinition.
    if (first.node_type == NodeType::Department && first.sequence <= definition.departments.size()) {
      department = definition.departments[first.sequence - 1].name;
    }
    out.push_back(RoleSummary{key, node.node_id, node.name, std::move(department)});
  }
  return out;
}

// Members are initialised in the header's declaration order, organisation_ before stores_. The
// stores are given the member because the parameter is already moved from and null by then;
// declaring stores_ above organisation_ would hand them an unset handle.
GovernanceEngine::GovernanceEngine(OrgDefinition definition, std::shared_ptr<const CompiledOrganisation> organisation)
    : organisation_(std::move(organisation)),
      definition_(std::move(definition)),
      stores_(GovernanceStores::in_memory(organisation_)) {}

Result<std::shared_ptr<GovernanceEngine>, ZarnError> GovernanceEngine::build(OrgDefinition definition) {
  auto compiled = compile_org(definition);
  if (!compiled) return unexpected(ZarnError(std::move(compiled.error())));
  auto org = std::make_shared<const CompiledOrg>(std::move(*compiled));
  return std::make_shared<GovernanceEngine>(std::move(definition), std::move(org));
}

std::optional<OrgNode> GovernanceEngine::get_node(std::string_view address_text) const {
  StateReadLock lock(mu_);
  // The pointer leads into the compiled organisation, which replace_organisation may release once
  // the lock is gone, so the node is copied out while the lock is held.
  const OrgNode* node = organisation_ ? organisation_->node(address_text) : nullptr;
  if (node == nullptr) return std::nullopt;
  return *node;
}

std::vector<RoleSummary> GovernanceEngine::list_roles() const {
  StateReadLock lock(mu_);
  return organisation_ ? role_summaries(*organisation_, definition_) : std::vector<RoleSummary>{};
}

VacancyStatus GovernanceEngine::get_vacancy_status() const {
  StateReadLock lock(mu_);
  return organisation_ ? vacancy_status(*organisation_) : VacancyStatus{};
}

EnforcementMode GovernanceEngine::enforcement_mode() const {
  StateReadLock lock(mu_);
  return enforcement_;
}

void GovernanceEngine::set_enforcement_mode(EnforcementMode mode) {
  StateWriteLock lock(mu_);
  enforcement_ = mode;
}

// Gathers the stored role envelopes of the ancestors and the role, looks up the task's when an id
// is given, and composes them. A store failure is returned as an error and must not be taken for
// an empty chain, which could yield an unconstrained result. The two store reads are separate
// steps, so a write may land between them.
Result<EffectiveEnvelopeSnapshot, ZarnError> GovernanceEngine::effective_envelope(const Address& role,
                                                                                 std::optional<std::string_view> task_id) {
  std::vector<Address> lineage = role.ancestors();
  lineage.push_back(role);
  auto chain = stores_.envelopes->get_stored_role_envelopes(lineage);
  if (!chain) return unexpected(ZarnError(std::move(chain.error())));
  std::optional<TaskEnvelope> task;
  if (task_id) {
    auto found = stores_.envelopes->get_task_envelope(*task_id);
    if (!found) return unexpected(ZarnError(std::move(found.error())));
    task = std::move(*found);
  }
  if (chain->empty()) {
    if (!task) return unconstrained_snapshot(role);
    // A task envelope alone narrows nothing above it: it stands as the whole chain.
    RoleEnvelope only{role, task->envelope, 0, std::nullopt};
    const RoleEnvelope single[] = {only};
    // The task's envelope already stands in as the role envelope, so the task argument stays null.
    auto snapshot = compute_effective_envelope(single, nullptr);
    if (!snapshot) return unexpected(ZarnError(std::move(snapshot.error())));
    // The composition was not given the task, so its expiry is carried over by hand.
    snapshot->envelope.expires_at = task->expires_at;
    return std::move(*snapshot);
  }
  auto snapshot = compute_stored_effective_envelope(*chain, task ? &*task : nullptr);
  if (!snapshot) return unexpected(ZarnError(std::move(snapshot.error())));
  return std::move(*snapshot);
}

Result<GovernanceVerdict, ZarnError> GovernanceEngine::evaluate_action(std::string_view role_address,
                                                                       std::string_view action,
                                                                       const NumericContext& context, const RiskMap* risk,
                                                                       const std::optional<std::string>& resource) {
  return verify_action(role_address, action, context, risk, resource);
}

Result<Verdict, GovernanceError> GovernanceEngine::verify_action(std::string_view role_address, std::string_view action,
                                                                 const std::map<std::string, double>& context,
                                                                 std::optional<double> /*risk*/,
                                                                 std::optional<std::string_view> resource) {
  const NumericContext numbers(context.begin(), context.end());
  std::optional<std::string> declared;
  if (resource) declared.emplace(*resource);
  // The nullptr selects the overload taking a RiskMap pointer, since it cannot convert to
  // std::optional<double>; passing an optional double here would make this method call itself.
  auto verdict = verify_action(role_address, action, numbers, nullptr, declared);
  if (!verdict) return unexpected(GovernanceError{verdict.error().message()});
  return to_verdict(*verdict);
}

}  // namespace verided::governance
