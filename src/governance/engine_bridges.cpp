// The bridge lifecycle over the engine's policy store: creation of approved bridges,
// requests, approval and rejection by a role at or above the two roles' lowest common
// ancestor, overdue reviews, and the cross-department action check. Every operation reads
// under the engine's shared lock; the policy store synchronises its own writes, and a
// decision on a request changes the stored record only while it is still pending.
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_bridges_ops {

ZarnError role_not_found(std::string text) { return ZarnError(AccessError{AccessError::Kind::RoleNotFound, std::move(text)}); }

// The words a decision's messages use: "approve"/"approver" or "reject"/"rejector".
struct DecisionWords {
  std::string_view verb;
  std::string_view actor;
};

// The actor opens a message and the verb follows "cannot", as in "approver at address ... is
// vacant with no acting designation — cannot approve bridge ...".
constexpr DecisionWords kApproval{"approve", "approver"};
constexpr DecisionWords kRejection{"reject", "rejector"};

// Both roles of the bridge, looked up by their text form.
std::optional<ZarnError> missing_bridge_role(const CompiledOrg& org, const ZarnBridge& bridge) {
  // Role A is tested first, so when both roles are missing the error names only role A.
  for (const Address* role : {&bridge.role_a_address, &bridge.role_b_address}) {
    std::string text = role->text();
    if (org.node(text) == nullptr) return role_not_found(std::move(text));
  }
  return std::nullopt;
}

// A vacant or suspended decider needs an acting designation in force.
std::optional<ZarnError> vacant_decider(VacancyStore& vacancies, std::string_view address, std::string_view bridge_id,
                                        const DecisionWords& words, core::UtcNanos now) {
  // A failed lookup and an empty one both fall through to the last refusal, so a store error
  // cannot let a vacant decider act.
  auto designation = vacancies.get_designation(address);
  if (designation && *designation) {
    if ((*designation)->in_force_at(now)) return std::nullopt;
    return ZarnError::governance(fmt::format(
        "{} at address '{}' is vacant and designation has expired \u2014 cannot {} bridge '{}'", words.actor, address,
        words.verb, bridge_id));
  }
  return ZarnError::governance(fmt::format(
      "{} at address '{}' is vacant with no acting designation \u2014 cannot {} bridge '{}'", words.actor, address,
      words.verb, bridge_id));
}

// Shared by the early status check and by the losing side of a concurrent decision, so both report
// the same message with the status found.
ZarnError not_pending(std::string_view bridge_id, const BridgeApprovalStatus& status) {
  return ZarnError::governance(
      fmt::format("bridge '{}' is not pending approval (status: {})", bridge_id, status.text()));
}

ZarnError bridge_not_found(std::string_view bridge_id) {
  return ZarnError::governance(fmt::format("bridge '{}' not found", bridge_id));
}

GovernanceVerdict bridge_verdict(GradientZone zone, std::string reason, std::string_view action,
                                 std::string_view source) {
  GovernanceVerdict v;
  v.zone = zone;
  v.reason = std::move(reason);
  v.action = std::string(action);
  v.role_address = std::string(source);
  return v;
}

// One reading serves a whole operation: in a decision it tests the acting designation and also
// becomes the approval time.
core::UtcNanos wall_now(const core::WallClock& clock) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock());
}

// Who decides on a request: the parsed address, the text as received (matched and recorded
// as written) and the words of the messages.
struct Decider {
  // The members refer to the caller's objects and own nothing, so a Decider must not outlive the
  // call that builds it.
  const Address& address;
  std::string_view text;
  const DecisionWords& words;
};

// The checks of a decision on a pending bridge in their order, then the change, made only
// while the stored bridge is still pending.
Result<void, ZarnError> decide(const CompiledOrg& org, const GovernanceStores& stores, std::string_view bridge_id,
                               const Decider& decider, core::UtcNanos at,
                               const std::function<void(ZarnBridge&, core::UtcNanos)>& apply) {
  AccessPolicyStore& store = *stores.access_policies;
  auto fetched = store.get_bridge(bridge_id);
  // The fetch has three outcomes: a store failure passed on as its own error, a successful read
  // that found nothing, and a bridge.
  if (!fetched) return unexpected(ZarnError(std::move(fetched.error())));
  if (!*fetched) return unexpected(bridge_not_found(bridge_id));
  const ZarnBridge& bridge = **fetched;
  // This early test spares a settled bridge the authority checks, but it works on a fetched record
  // that may be out of date by the time of the change. The test inside the update is the one that
  // decides.
  if (bridge.approval_status.kind != BridgeApprovalStatus::Kind::Pending) {
    return unexpected(not_pending(bridge_id, bridge.approval_status));
  }
  const DecisionWords& words = decider.words;
  // The node is looked up by the text as received, while the ancestor test further down uses the
  // parsed address, so the text has to match the organisation's own form of the address.
  const OrgNode* node = org.node(decider.text);
  if (node == nullptr) {
    return unexpected(role_not_found(fmt::format("{} not found at address '{}'", words.actor, decider.text)));
  }
  // Suspension is handled like vacancy: either one calls for a designation in force, and the
  // refusal speaks of a vacant address in both cases.
  if (node->is_vacant || node->is_suspended) {
    if (auto refused = vacant_decider(*stores.vacancies, decider.text, bridge_id, words, at)) {
      return unexpected(std::move(*refused));
    }
  }
  // request_bridge sets this address on each bridge it stores. Without it there is nothing to
  // measure authority against, so the decision is refused.
  if (!bridge.lca_address) {
    return unexpected(ZarnError::governance(
        fmt::format("bridge '{}' has no LCA address \u2014 cannot validate {}", bridge_id, words.actor)));
  }
  const Address& lca = *bridge.lca_address;
  // Authority runs downwards from the decider. If the ancestor's address has three segments, a
  // decider at that address or at its first two segments passes, while one in a sibling branch or
  // further down is refused.
  if (!(decider.address == lca || decider.address.is_prefix_of(lca))) {
    return unexpected(ZarnError::governance(
        fmt::format("{} '{}' is not at or above the LCA '{}' \u2014 insufficient authority to {} bridge '{}'",
                    words.actor, decider.text, lca.text(), words.verb, bridge_id)));
  }

  // The status is tested again in the store's own step, so a concurrent decision that got
  // there first is reported as it stands rather than overwritten.
  std::optional<BridgeApprovalStatus> already;
  // Returning no value from the callback leaves the stored bridge as it is; returning a bridge
  // replaces it.
  auto changed = store.update_bridge_with(bridge_id, [&](const ZarnBridge& stored) -> std::optional<ZarnBridge> {
    if (stored.approval_status.kind != BridgeApprovalStatus::Kind::Pending) {
      already = stored.approval_status;
      return std::nullopt;
    }
    // The change is applied to a copy of the record as stored now, not to the one fetched earlier,
    // so other fields updated in between are kept.
    ZarnBridge decided = stored;
    apply(decided, at);
    return decided;
  });
  if (!changed) {
    // The bridge can be removed between the fetch and the update; that is reported with the same
    // message as a bridge that was missing from the start.
    if (changed.error().kind == StoreError::Kind::NotFound) return unexpected(bridge_not_found(bridge_id));
    return unexpected(ZarnError(std::move(changed.error())));
  }
  // An unchanged record means the callback declined, and it declines only after setting the status
  // it found, which is why the dereference here holds a value.
  if (!*changed) return unexpected(not_pending(bridge_id, *already));
  return {};
}

}  // namespace engine_bridges_ops

// Stores a bridge that is already approved, without a decider or an ancestor check; lca_address is
// kept as the caller supplied it. Bridges that need a decision go through request_bridge.
Result<void, ZarnError> GovernanceEngine::create_bridge(ZarnBridge bridge) {
  using namespace engine_bridges_ops;
  if (bridge.approval_status.kind != BridgeApprovalStatus::Kind::Approved) {
    return unexpected(ZarnError::governance(
        fmt::format("create_bridge only accepts bridges with Approved status (got: {}). Use request_bridge() to "
                    "create a bridge that requires approval.",
                    bridge.approval_status.text())));
  }
  // The lock covers both the role check and the write, so the organisation cannot be changed under
  // the lock between the two.
  StateReadLock lock(mu_);
  if (auto missing = missing_bridge_role(*organisation_, bridge)) return unexpected(std::move(*missing));
  if (auto saved = stores_.access_policies->put_bridge(std::move(bridge)); !saved) {
    return unexpected(ZarnError(std::move(saved.error())));
  }
  return {};
}

// The stored request always starts undecided: status, ancestor and approval fields are set here
// whatever the caller supplied. The returned id is what approve_bridge and reject_bridge take.
Result<std::string, ZarnError> GovernanceEngine::request_bridge(ZarnBridge bridge) {
  using namespace engine_bridges_ops;
  {
    // The lock is confined to this block because compute_bridge_lca takes it again itself; holding
    // it across that call would lock it twice on one thread.
    StateReadLock lock(mu_);
    if (auto missing = missing_bridge_role(*organisation_, bridge)) return unexpected(std::move(*missing));
  }
  // Two roles without a common ancestor fail here, before anything is stored, so such a request
  // never becomes pending.
  VERIDED_TRY(lca, compute_bridge_lca(bridge.role_a_address.text(), bridge.role_b_address.text()));
  bridge.approval_status = BridgeApprovalStatus::pending();
  bridge.lca_address = std::move(*lca);
  bridge.approved_by.reset();
  bridge.approved_at.reset();
  // The id is copied out first because the bridge is moved into the store below.
  std::string id = bridge.id;
  StateReadLock lock(mu_);
  if (auto saved = stores_.access_policies->put_bridge(std::move(bridge)); !saved) {
    return unexpected(ZarnError(std::move(saved.error())));
  }
  return id;
}

Result<void, ZarnError> GovernanceEngine::approve_bridge(std::string_view bridge_id, std::string_view approver_address) {
  using namespace engine_bridges_ops;
  // A malformed address is refused before the lock is taken or the bridge is read.
  auto approver = Address::parse(approver_address);
  if (!approver) return unexpected(ZarnError(std::move(approver.error())));
  const std::string approved_by(approver_address);
  StateReadLock lock(mu_);
  const Decider decider{*approver, approver_address, kApproval};
  // The callback refers to the local approved_by, which is sound because decide runs it, if at
  // all, before returning. The time it receives is the same reading that tested the designation.
  return decide(*organisation_, stores_, bridge_id, decider, wall_now(clock_),
                [&approved_by](ZarnBridge& bridge, core::UtcNanos at) {
                  bridge.approval_status = BridgeApprovalStatus::approved();
                  bridge.approved_by = approved_by;
                  bridge.approved_at = at;
                });
}

Result<void, ZarnError> GovernanceEngine::reject_bridge(std::string_view bridge_id, std::string_view rejector_address,
                                                        std::string_view reason) {
  using namespace engine_bridges_ops;
  auto rejector = Address::parse(rejector_address);
  if (!rejector) return unexpected(ZarnError(std::move(rejector.error())));
  StateReadLock lock(mu_);
  const Decider decider{*rejector, rejector_address, kRejection};
  // Only the status changes on rejection, and the reason is kept inside it; the approval fields
  // stay empty as request_bridge left them.
  return decide(*organisation_, stores_, bridge_id, decider, wall_now(clock_),
                [reason](ZarnBridge& bridge, core::UtcNanos) {
                  // The reason is a view of the caller's text, so it is copied into an owned
                  // string for the stored record.
                  bridge.approval_status = BridgeApprovalStatus::rejected(std::string(reason));
                });
}

// Both addresses must parse and name nodes of the organisation. The ancestor is then worked out
// from the two addresses alone and is not itself looked up.
Result<Address, ZarnError> GovernanceEngine::compute_bridge_lca(std::string_view role_a, std::string_view role_b) {
  using namespace engine_bridges_ops;
  auto a = Address::parse(role_a);
  if (!a) return unexpected(ZarnError(std::move(a.error())));
  auto b = Address::parse(role_b);
  if (!b) return unexpected(ZarnError(std::move(b.error())));
  {
    StateReadLock lock(mu_);
    // Each parsed address is paired with the caller's text: the lookup uses the normalised form,
    // while the error quotes what the caller wrote.
    const std::pair<const Address*, std::string_view> roles[] = {{&*a, role_a}, {&*b, role_b}};
    for (const auto& [address, as_given] : roles) {
      if (organisation_->node(address->text()) == nullptr) {
        return unexpected(role_not_found(fmt::format("role not found at address '{}'", as_given)));
      }
    }
  }
  // The lock is already released here, since the comparison uses only the two local addresses.
  std::optional<Address> lca = a->lca(*b);
  if (!lca) {
    return unexpected(ZarnError::governance(
        fmt::format("no common ancestor between '{}' and '{}' \u2014 cross-department bridges require root admin "
                    "authorization",
                    role_a, role_b)));
  }
  return std::move(*lca);
}

Result<std::vector<ZarnBridge>, ZarnError> GovernanceEngine::list_bridges() const {
  StateReadLock lock(mu_);
  auto bridges = stores_.access_policies->list_bridges();
  // A store failure is returned as an error, so an empty list means that the store holds no
  // bridges.
  if (!bridges) return unexpected(ZarnError(std::move(bridges.error())));
  return std::move(*bridges);
}

Result<void, ZarnError> GovernanceEngine::remove_bridge(std::string_view bridge_id) {
  // The shared lock is enough for a removal, because it is the store and not the engine's state
  // that changes.
  StateReadLock lock(mu_);
  if (auto removed = stores_.access_policies->remove_bridge(bridge_id); !removed) {
    return unexpected(ZarnError(std::move(removed.error())));
  }
  return {};
}

Result<std::vector<ZarnBridge>, ZarnError> GovernanceEngine::overdue_bridges() {
  StateReadLock lock(mu_);
  const core::UtcNanos at = engine_bridges_ops::wall_now(clock_);
  auto bridges = stores_.access_policies->list_bridges();
  if (!bridges) return unexpected(ZarnError(std::move(bridges.error())));
  std::vector<ZarnBridge> overdue;
  for (ZarnBridge& bridge : *bridges) {
    // The comparison is strict, so a review due exactly at this instant is not yet overdue.
    // Inactive bridges and those with no review date are left out, but approval status is not
    // considered, so a pending bridge can appear.
    if (bridge.active && bridge.next_review_at && *bridge.next_review_at < at) overdue.push_back(std::move(bridge));
  }
  return overdue;
}

// The verdict follows from the first segments of the two addresses. No bridge or organisation
// record is read, which is why no lock is taken. A blocked action is a successful result carrying
// a Blocked verdict; errors arise only from addresses that do not parse.
Result<GovernanceVerdict, ZarnError> GovernanceEngine::verify_bridge_access(std::string_view source_address,
                                                                            std::string_view target_address,
                                                                            std::string_view action) {
  using namespace engine_bridges_ops;
  auto source = Address::parse(source_address);
  if (!source) return unexpected(ZarnError(std::move(source.error())));
  auto target = Address::parse(target_address);
  if (!target) return unexpected(ZarnError(std::move(target.error())));
  // Taking the front segment relies on a parsed address having at least one.
  if (source->segments().front() == target->segments().front()) {
    GovernanceVerdict v = bridge_verdict(
        GradientZone::AutoApproved,
        fmt::format("action '{}' \u2014 same department, no bridge check required", action), action, source_address);
    // The detail records that the approval came from the shared department and not from a bridge
    // that was found.
    v.details["bridge_check"] = "skipped_same_department";
    return v;
  }
  // Addresses that begin differently share no ancestor, so no lowest common ancestor can
  // authorise this pair: only the root's authority bridges departments.
  GovernanceVerdict v = bridge_verdict(
      GradientZone::Blocked,
      fmt::format("action '{}' blocked \u2014 no common ancestor between '{}' and '{}', cross-department bridge "
                  "requires root admin",
                  action, source_address, target_address),
      action, source_address);
  v.details["bridge_check"] = "blocked";
  v.details["failure"] = "no_common_ancestor";
  return v;
}

}  // namespace verided::governance
