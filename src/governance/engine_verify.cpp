// The engine's action decision and what follows from it: the checks around the gradient
// evaluation in their fixed order, the side effects of a held or blocked verdict, the
// enforcement mode, the per-level chain form, and the held-action lifecycle.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "governance/engine.hpp"
#include "observability/diag.hpp"
#include "vrix/identifier.hpp"

namespace verided::governance {

namespace engine_verify_ops {

// Decides whether a role may perform an action, and runs the life of an action that was held.
// verify_action checks the input, the enforcement mode and the role's state, then evaluates the
// envelope; a held verdict is recorded as pending and passed to the listener. Later an approval or
// rejection moves the record out of pending, and an approved one can be retried, which goes
// through verify_action again. Failures to establish the role or its envelope end in a blocked
// verdict. Clock, listener and stores are read under the state lock, while decisions on holds are
// serialised by a separate mutex.
constexpr std::string_view kEngineTarget = "verided_governance::engine";
constexpr std::string_view kCacheTarget = "zarn.n2";
constexpr std::string_view kRejectedDeclaration = "//rejected-declaration";

// An empty failure text leaves the failure detail out altogether; envelope_verdict uses that and
// sets an error detail instead.
GovernanceVerdict blocked_verdict(std::string_view action, std::string_view role_address, std::string reason,
                                  std::string_view failure) {
  GovernanceVerdict v;
  v.zone = GradientZone::Blocked;
  v.reason = std::move(reason);
  v.action = std::string(action);
  v.role_address = std::string(role_address);
  if (!failure.empty()) v.details["failure"] = std::string(failure);
  return v;
}

GovernanceVerdict non_finite_verdict(std::string_view action, std::string_view role_address, const std::string& key) {
  GovernanceVerdict v = blocked_verdict(
      action, role_address, fmt::format("action '{}' blocked \u2014 non-finite context value for key '{}'", action, key),
      "non_finite_context");
  v.details["key"] = key;
  return v;
}

GovernanceVerdict disabled_verdict(std::string_view action, std::string_view role_address) {
  GovernanceVerdict v;
  v.zone = GradientZone::AutoApproved;
  v.reason = fmt::format("action '{}' allowed \u2014 governance disabled", action);
  v.action = std::string(action);
  v.role_address = std::string(role_address);
  v.details["enforcement_mode"] = "disabled";
  return v;
}

// Audit mode reports what the engine would have done and lets the action through.
GovernanceVerdict audited(GovernanceVerdict v) {
  const std::string original(zone_name(v.zone));
  v.reason = fmt::format("action '{}' allowed (audit mode) \u2014 original verdict: {}", v.action, original);
  v.zone = GradientZone::AutoApproved;
  v.details["enforcement_mode"] = "audit";
  v.details["original_zone"] = original;
  return v;
}

// A descriptor that fails its check is replaced by a fixed marker, so the held record does not
// carry the rejected text yet still differs from one with no resource declared.
std::optional<std::string> recorded_resource(const std::optional<std::string>& declared) {
  if (!declared) return std::nullopt;
  if (check_descriptor(*declared)) return std::string(kRejectedDeclaration);
  return declared;
}

ZarnError not_found(std::uint64_t action_id) {
  return ZarnError(StoreError{StoreError::Kind::NotFound, fmt::format("held action {}", action_id), 0, 0});
}

// The held role itself, or a role inside its subtree, releasing the hold.
bool approves_own_hold(std::string_view approver, std::string_view held_role) {
  auto by = Address::parse(approver);
  auto held = Address::parse(held_role);
  if (!by || !held) return false;
  // The prefix test runs from the held role to the approver: a role beneath the held one matches,
  // an ancestor of it does not.
  return *by == *held || held->is_prefix_of(*by);
}

}  // namespace engine_verify_ops

void GovernanceEngine::set_clock(core::WallClock clock) {
  StateWriteLock lock(mu_);
  clock_ = std::move(clock);
}

// Copies the clock under the lock and calls it after release, so the clock function runs without
// the state lock. Callers that already hold the lock read clock_ directly.
core::UtcNanos GovernanceEngine::now() const {
  core::WallClock clock;
  {
    StateReadLock lock(mu_);
    clock = clock_;
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock());
}

void GovernanceEngine::set_held_action_listener(HeldActionListener listener) {
  StateWriteLock lock(mu_);
  listener_ = std::move(listener);
}

// An empty result means the role may act and evaluation can go on; otherwise the verdict returned
// is final. The order is poisoned lock, suspension, unknown role, vacancy.
std::optional<GovernanceVerdict> GovernanceEngine::role_precondition(std::string_view role_address,
                                                                     std::string_view action) {
  using namespace engine_verify_ops;
  StateReadLock lock(mu_);
  if (mu_.poisoned()) {
    return blocked_verdict(action, role_address,
                           fmt::format("action '{}' blocked \u2014 governance state unavailable (poisoned lock) "
                                       "\u2014 failing closed",
                                       action),
                           "state_lock_poisoned");
  }
  const OrgNode* node = organisation_ ? organisation_->node(role_address) : nullptr;
  // Suspension is settled before vacancy, so no designation is looked up for a suspended role.
  if (node != nullptr && node->is_suspended) {
    return blocked_verdict(action, role_address,
                           fmt::format("action '{}' blocked \u2014 role at address '{}' is suspended due to vacant "
                                       "parent with auto_suspend_on_vacancy",
                                       action, role_address),
                           "suspended_role");
  }
  if (node == nullptr) {
    return blocked_verdict(action, role_address,
                           fmt::format("action '{}' blocked \u2014 no role found at address '{}'", action, role_address),
                           "role_not_found");
  }
  if (!node->is_vacant) return std::nullopt;
  auto designation = stores_.vacancies->get_designation(role_address);
  // A store error skips this branch and ends in the refusal for a missing designation, so an
  // unanswered lookup never lets a vacant role act.
  if (designation && *designation) {
    const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
    // A designation in force is the one way a vacant role passes; an expired one is refused with
    // its own status detail so the two cases can be told apart.
    if ((*designation)->in_force_at(at)) return std::nullopt;
    GovernanceVerdict v = blocked_verdict(
        action, role_address,
        fmt::format("action '{}' blocked \u2014 role at address '{}' is vacant and designation has expired", action,
                    role_address),
        "vacant_role");
    v.details["designation_status"] = "expired";
    return v;
  }
  return blocked_verdict(
      action, role_address,
      fmt::format("action '{}' blocked \u2014 role at address '{}' is vacant with no acting designation", action,
                  role_address),
      "vacant_role");
}

// Turns an envelope that cannot be computed into a blocked verdict, so verify_action gets a
// verdict either way and needs no error path here.
GovernanceVerdict GovernanceEngine::envelope_verdict(std::string_view role_address, std::string_view action,
                                                     const NumericContext& context, const RiskMap* risk,
                                                     const std::optional<std::string>& resource) {
  using namespace engine_verify_ops;
  auto snapshot = compute_chain_envelope(role_address, std::nullopt);
  if (snapshot) return evaluate_gradient(action, role_address, snapshot->envelope, context, risk, resource);
  observability::emit(observability::Level::Warn, kEngineTarget,
                      "failed to compute the effective envelope; blocking fail-closed. A WideningViolation here "
                      "means two envelopes in the chain compose to an empty allow-list rather than that anyone "
                      "attempted to widen \u2014 the message names both offending lists",
                      {{"role_address", std::string(role_address)},
                       {"action", std::string(action)},
                       {"error", snapshot.error().message()}});
  GovernanceVerdict v = blocked_verdict(
      action, role_address,
      fmt::format("action '{}' blocked \u2014 failed to compute effective envelope for role '{}'", action, role_address),
      {});
  v.details["error"] = "failed to compute effective envelope";
  return v;
}

// The caller must hold the state lock, since clock, stores and listener are read without taking
// it. The return value serves the listener alone: empty means there is nobody to notify or nothing
// to show, not that the hold was dropped.
std::optional<HeldAction> GovernanceEngine::record_hold(std::string_view role_address, std::string_view action,
                                                      const NumericContext& context,
                                                      const std::optional<std::string>& resource,
                                                      const GovernanceVerdict& verdict) {
  using namespace engine_verify_ops;
  HeldAction held;
  held.role_address = std::string(role_address);
  held.action = std::string(action);
  held.context = context;
  held.data_source = recorded_resource(resource);
  held.original_verdict = verdict;
  held.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  held.state = ApprovalState{ApprovalState::Pending{}};
  // A store that refuses the record leaves the verdict held all the same: the action does
  // not run either way.
  auto id = stores_.held_actions->put(std::move(held));
  // Without a listener the record is not read back, as nobody would use it.
  if (!id || !listener_) return std::nullopt;
  // The local record was moved into the store, so the listener is given the stored copy under the
  // id the store returned.
  auto stored = stores_.held_actions->get(*id);
  if (!stored || !*stored) return std::nullopt;
  return std::move(**stored);
}

// Malformed action text or a malformed address is returned as an error; a refusal on the merits is
// a blocked or held verdict. The checks run in a fixed order, and each early return skips the side
// effects further down.
Result<GovernanceVerdict, ZarnError> GovernanceEngine::verify_action(std::string_view role_address,
                                                                     std::string_view action,
                                                                     const NumericContext& context, const RiskMap* risk,
                                                                     const std::optional<std::string>& resource) {
  using namespace engine_verify_ops;
  if (auto refusal = action_text_refusal(action)) return unexpected(ZarnError::invalid_action(std::string(*refusal)));
  // Comes before the enforcement mode, so a non-finite value blocks even when governance is
  // disabled.
  if (auto bad = first_non_finite_context_value(context)) return non_finite_verdict(action, role_address, bad->first);
  // Returns before the address is parsed and the role looked up, so disabled mode depends on
  // neither.
  if (enforcement_mode() == EnforcementMode::Disabled) return disabled_verdict(action, role_address);
  if (auto address = Address::parse(role_address); !address) return unexpected(ZarnError(std::move(address.error())));
  // Returned as it stands, ahead of the audit rewrite at the end: a suspended, unknown or
  // uncovered vacant role stays blocked in audit mode too.
  if (auto refused = role_precondition(role_address, action)) return std::move(*refused);

  GovernanceVerdict verdict = envelope_verdict(role_address, action, context, risk, resource);
  // These side effects depend on the verdict as evaluated, so in audit mode a held action is still
  // recorded and announced although the caller sees it approved.
  if (verdict.zone == GradientZone::Held || verdict.zone == GradientZone::Blocked) {
    StateReadLock lock(mu_);
    cache_.invalidate_role(role_address);
    observability::emit(observability::Level::Info, kCacheTarget, "envelope_cache.invalidate_on_held_blocked",
                        {{"role", std::string(role_address)},
                         {"action", std::string(action)},
                         {"zone", std::string(zone_name(verdict.zone))},
                         {"trigger", "verify_action"}});
    if (verdict.zone == GradientZone::Held) {
      auto recorded = record_hold(role_address, action, context, resource, verdict);
      // The listener runs outside the engine's lock, so it may call back into the engine.
      HeldActionListener listener = recorded ? listener_ : HeldActionListener{};
      lock.unlock();
      if (listener) listener(*recorded);
    }
  }
  // Last on purpose: rewriting the zone any earlier would hide held and blocked verdicts from the
  // branch above.
  if (enforcement_mode() == EnforcementMode::Audit) return audited(std::move(verdict));
  return verdict;
}

// Gives one verdict for each ancestor and, at the end, one for the address itself. The levels go
// through verify_action in full, so a hold at an ancestor leaves its own record.
Result<std::vector<GovernanceVerdict>, ZarnError> GovernanceEngine::verify_action_chain(
    std::string_view role_address, std::string_view action, const NumericContext& context,
    const std::optional<std::string>& resource) {
  using namespace engine_verify_ops;
  if (auto refusal = action_text_refusal(action)) return unexpected(ZarnError::invalid_action(std::string(*refusal)));
  // The context is the same for all levels, so a bad value is reported once instead of once per
  // level.
  if (auto bad = first_non_finite_context_value(context)) {
    return std::vector<GovernanceVerdict>{non_finite_verdict(action, role_address, bad->first)};
  }
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  // Addresses of depth 1 or 2 get a single verdict for the address itself, and an error from it
  // goes to the caller.
  if (address->depth() <= 2) {
    VERIDED_TRY(one, verify_action(role_address, action, context, nullptr, resource));
    return std::vector<GovernanceVerdict>{std::move(*one)};
  }
  std::vector<Address> levels = address->ancestors();
  levels.push_back(*address);
  std::vector<GovernanceVerdict> out;
  out.reserve(levels.size());
  for (const Address& level : levels) {
    const std::string text = level.text();
    auto verdict = verify_action(text, action, context, nullptr, resource);
    if (verdict) {
      out.push_back(std::move(*verdict));
      continue;
    }
    // In the longer form an error becomes a blocked verdict for that level and the loop goes on,
    // so the result keeps one entry per level.
    out.push_back(blocked_verdict(
        action, text,
        fmt::format("action '{}' blocked at ancestor '{}' \u2014 verification error (fail-closed)", action, text),
        "chain_verification_error"));
  }
  return out;
}

// ---- held actions ----

Result<HeldAction, ZarnError> GovernanceEngine::find_held_action(std::uint64_t action_id) {
  using namespace engine_verify_ops;
  StateReadLock lock(mu_);
  auto found = stores_.held_actions->get(action_id);
  if (!found) return unexpected(ZarnError(std::move(found.error())));
  if (!*found) return unexpected(not_found(action_id));
  return std::move(**found);
}

// Shared by approval and rejection; the operation word is used just for the error text.
Result<void, ZarnError> GovernanceEngine::decide_held_action(std::uint64_t action_id, std::string_view operation,
                                                             ApprovalState decision) {
  // Held from the read to the update, so of two decisions on one action made at the same time the
  // second sees the first's state and is refused.
  std::lock_guard decided(decisions_mu_);
  VERIDED_TRY(held, find_held_action(action_id));
  // A decision is final: an approved or rejected action cannot be decided again.
  if (!held->state.is_pending()) {
    return unexpected(ZarnError::governance(fmt::format("cannot {} held action {}: state is {}, expected Pending",
                                                        operation, action_id, held->state.debug())));
  }
  // Applies to approvals alone; a rejection by the held role or one beneath it goes through.
  if (const auto* approved = std::get_if<ApprovalState::Approved>(&decision.value);
      approved != nullptr && engine_verify_ops::approves_own_hold(approved->approved_by, held->role_address)) {
    return unexpected(ZarnError::governance(
        fmt::format("cannot approve held action {}: approver {} is not above the requesting role (self-approval is "
                    "blocked)",
                    action_id, approved->approved_by)));
  }
  auto updated = stores_.held_actions->update_state(action_id, std::move(decision));
  if (!updated) return unexpected(ZarnError(std::move(updated.error())));
  return {};
}

Result<void, ZarnError> GovernanceEngine::approve_held_action(std::uint64_t action_id, std::string_view approver) {
  // Checked before anything is read from the store, so an unusable approver name is reported even
  // if the action id is unknown.
  if (auto problem = vrix::validate_identifier(approver)) {
    return unexpected(ZarnError::governance(fmt::format(
        "cannot approve held action {}: approver {} (anonymous approval is blocked)", action_id, *problem)));
  }
  // Trimmed before it is stored, so surrounding white space affects neither the record nor the
  // comparison with the held role.
  ApprovalState::Approved approved{std::string(core::utf8::trim_white_space(approver)), now()};
  return decide_held_action(action_id, "approve", ApprovalState{std::move(approved)});
}

// Unlike an approval, this does not validate the rejector's name, and it stores name and reason as
// given.
Result<void, ZarnError> GovernanceEngine::reject_held_action(std::uint64_t action_id, std::string_view rejector,
                                                             std::string_view reason) {
  ApprovalState::Rejected rejected{std::string(rejector), now(), std::string(reason)};
  return decide_held_action(action_id, "reject", ApprovalState{std::move(rejected)});
}

// Approval leads to a fresh verification, not to a stored yes: role state and envelope are judged
// as they are now, so changes since the hold count.
Result<GovernanceVerdict, ZarnError> GovernanceEngine::retry_held_action(std::uint64_t action_id) {
  VERIDED_TRY(held, find_held_action(action_id));
  if (!std::holds_alternative<ApprovalState::Approved>(held->state.value)) {
    return unexpected(ZarnError::governance(
        fmt::format("cannot retry held action {}: state is {}, expected Approved", action_id, held->state.debug())));
  }
  // Replays the recorded role, action, context and resource. The risk map is not part of the
  // record, so none is passed.
  return verify_action(held->role_address, held->action, held->context, nullptr, held->data_source);
}

}  // namespace verided::governance
