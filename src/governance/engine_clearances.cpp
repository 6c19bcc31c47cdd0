// Clearances granted and revoked by identifier, the frozen governance context a governed
// agent consults, the stored role envelope, and the snapshot of an envelope's audit anchors.
#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"
#include "observability/diag.hpp"

namespace verided::governance {

namespace engine_clearances_ops {

// Turns identifiers into role ids, writes clearances to the clearance store, and gathers what the
// governance context reports about one role. Grants and revocations resolve the identifier first
// and then work under the state lock. The context is built in two stages: organisation and
// clearance are read under the state lock, then the lock is released before the envelope
// computation and the clock reading, which take it for themselves. A clearance or envelope that
// cannot be obtained does not fail the context, it just leaves those parts unfilled. The remaining
// two methods are plain reads of a stored envelope and of the recorded anchors.
constexpr std::string_view kEngineTarget = "verided_governance::engine";

ZarnError role_not_found(std::string_view who) {
  return ZarnError(AccessError{AccessError::Kind::RoleNotFound, std::string(who)});
}

// Compares the underlying integers, so it depends on the levels being numbered from lowest to
// highest; on a tie either argument would do.
ClassificationLevel lower_of(ClassificationLevel a, ClassificationLevel b) {
  return static_cast<int>(a) <= static_cast<int>(b) ? a : b;
}

// An envelope without an operational dimension yields an empty set, the same result as one that
// allows nothing. Duplicates in the list collapse in the set.
std::set<std::string> allowed_actions_of(const ConstraintEnvelope& envelope) {
  std::set<std::string> out;
  if (!envelope.dimensions.operational) return out;
  for (const auto& action : envelope.dimensions.operational->allowed_operations) out.insert(action);
  return out;
}

}  // namespace engine_clearances_ops

// Accepts a clearance for a role id the organisation knows; with no organisation loaded every
// grant is refused as role not found.
Result<void, ZarnError> GovernanceEngine::grant_clearance(RoleClearance clearance) {
  using namespace engine_clearances_ops;
  StateReadLock lock(mu_);
  if (!organisation_ || organisation_->node_by_role_id(clearance.role_id) == nullptr) {
    return unexpected(role_not_found(clearance.role_id));
  }
  if (auto granted = stores_.clearances->put_clearance(std::move(clearance)); !granted) {
    return unexpected(ZarnError(std::move(granted.error())));
  }
  return {};
}

// The role id found here is checked again by grant_clearance under its own lock, so a role that
// disappears between the two steps is still refused.
Result<void, ZarnError> GovernanceEngine::grant_clearance_by_identifier(std::string_view identifier,
                                                                        ClassificationLevel max_clearance,
                                                                        std::set<std::string> compartments) {
  using namespace engine_clearances_ops;
  auto role_id = resolve_role_id(identifier);
  if (!role_id) return unexpected(role_not_found(identifier));
  return grant_clearance(RoleClearance{std::move(*role_id), max_clearance, std::move(compartments), std::nullopt,
                                       VettingStatus::Active, true});
}

// The identifier is resolved before the state lock is taken here, and a failure of the store's
// removal is handed back to the caller.
Result<void, ZarnError> GovernanceEngine::revoke_clearance(std::string_view identifier) {
  using namespace engine_clearances_ops;
  auto role_id = resolve_role_id(identifier);
  if (!role_id) return unexpected(role_not_found(identifier));
  StateReadLock lock(mu_);
  if (auto revoked = stores_.clearances->remove_clearance(*role_id); !revoked) {
    return unexpected(ZarnError(std::move(revoked.error())));
  }
  return {};
}

Result<GovernanceContext, ZarnError> GovernanceEngine::get_context(std::string_view role_address,
                                                                   TrustPostureLevel posture) {
  using namespace engine_clearances_ops;
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  GovernanceContext context;
  context.role_address = *address;
  context.posture = posture;
  {
    StateReadLock lock(mu_);
    const OrgNode* node = organisation_ ? organisation_->node(address->text()) : nullptr;
    // An unknown role is an error, unlike an unreadable clearance or envelope further down, which
    // still leaves a usable context.
    if (node == nullptr) return unexpected(role_not_found(role_address));
    context.org_id = organisation_->org_id;
    // A clearance that cannot be read counts as none.
    auto clearance = stores_.clearances->get_clearance(node->node_id);
    // Two tests: the store answered, and the answer holds a clearance.
    if (clearance && *clearance) {
      // The posture caps the clearance: one above the ceiling comes down to the ceiling, one below
      // it stays as granted.
      context.effective_clearance = lower_of((*clearance)->max_clearance, posture_ceiling(posture));
      // Copied before the next statement moves the whole clearance away; swapping the two would
      // read a moved-from object.
      context.compartments = (*clearance)->compartments;
      context.clearance = std::move(**clearance);
    }
  }
  // Computed outside the state lock, which the computation takes for itself.
  auto envelope = compute_chain_envelope(address->text(), std::nullopt);
  if (envelope) {
    // The action names have to be taken out before the envelope is moved into the context.
    context.allowed_actions = allowed_actions_of(envelope->envelope);
    context.effective_envelope = std::move(envelope->envelope);
  } else {
    observability::emit(observability::Level::Warn, kEngineTarget,
                        "could not compute the effective envelope; this context reports NO allowed actions, so every "
                        "is_action_allowed check will deny. A WideningViolation here means two envelopes in the chain "
                        "are disjoint rather than that anyone attempted to widen \u2014 the message names both lists",
                        {{"role_address", std::string(role_address)}, {"error", envelope.error().message()}});
  }
  context.created_at = now();
  return context;
}

// No envelope stored for a well-formed address is a success holding an empty optional; errors are
// kept for a malformed address and a failing store.
Result<std::optional<RoleEnvelope>, ZarnError> GovernanceEngine::get_role_envelope(std::string_view role_address) const {
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  StateReadLock lock(mu_);
  auto stored = stores_.envelopes->get_role_envelope(*address);
  if (!stored) return unexpected(ZarnError(std::move(stored.error())));
  return std::move(*stored);
}

// Copies the matching anchors in the order the engine holds them. An unknown envelope id gives a
// snapshot with no anchors, not an error.
EnvelopeSnapshot GovernanceEngine::envelope_snapshot(std::string_view envelope_id) const {
  StateReadLock lock(mu_);
  EnvelopeSnapshot snapshot;
  snapshot.envelope_id = std::string(envelope_id);
  snapshot.snapshot_taken_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  for (const auto& anchor : anchors_) {
    if (anchor.input.envelope_id == envelope_id) snapshot.anchors.push_back(anchor);
  }
  return snapshot;
}

}  // namespace verided::governance
