/*
 * Both hold variants build a HeldAction and pass it through enqueue into the pending vector;
 * approve or reject later finds it there by id, erases it and appends a record to the matching
 * result list. The two decisions check the given name and read the clock before taking a lock,
 * then search, erase and append with two locks held. Expiry is evaluated only when an approval
 * arrives: no timer sweeps the queue, so a timed-out hold stays listed and counted until somebody
 * decides on it.
 */
#include "pellix/agents/governance/bypass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/utf8.hpp"
#include "pellix/agents/governance/governance_support.hpp"
#include "vrix/identifier.hpp"

namespace verided::pellix::agents::governance {

namespace {

OrchestrationError held_action_not_found(const core::Uuid& id) {
  return OrchestrationError::governance_violation(
      fmt::format("held action {} not found in pending queue", id.to_string()));
}

// held_at + timeout, or nothing when the sum lies beyond the clock's range: such a hold
// never expires.
std::optional<core::UtcNanos> bypass_deadline(core::UtcNanos held_at,
                                              std::chrono::nanoseconds timeout) {
  // Subtracting from the maximum avoids the overflow that adding first could cause. With a maximum
  // of 100 and a timeout of 30, a held_at of 70 still yields the deadline 100, while 71 yields
  // none.
  if (held_at > core::UtcNanos::max() - timeout)
    return std::nullopt;  // timeout is never negative here
  return held_at + timeout;
}

template <class T>
std::vector<T> copy_bypass_list(std::shared_mutex& mu, const std::vector<T>& list) {
  std::shared_lock lock(mu);
  // The returned copy is complete before the lock is released, so callers can iterate over it
  // without locking.
  return list;
}

template <class T>
std::size_t bypass_list_size(std::shared_mutex& mu, const std::vector<T>& list) {
  std::shared_lock lock(mu);
  return list.size();
}

}  // namespace

core::Uuid BypassManager::enqueue(HeldAction action) {
  // Saved first, because the action is moved into the queue before the return.
  const core::Uuid id = action.id;
  std::unique_lock lock(pending_mu_);
  pending_.push_back(std::move(action));
  return id;
}

core::Uuid BypassManager::hold(const core::Uuid& agent_id, std::string action_description,
                               std::chrono::nanoseconds timeout) {
  // The values follow HeldAction's field order. Clamping to zero keeps the precondition of
  // bypass_deadline, whose subtraction would overflow for a negative timeout.
  return enqueue(HeldAction{core::Uuid::new_v4(), agent_id, std::move(action_description),
                            std::max(timeout, std::chrono::nanoseconds::zero()), std::nullopt,
                            utc_now(), false});
}

core::Uuid BypassManager::hold_with_details(const core::Uuid& agent_id,
                                            std::string action_description,
                                            core::json::Json details) {
  // The absent timeout makes approve skip the deadline test altogether.
  return enqueue(HeldAction{core::Uuid::new_v4(), agent_id, std::move(action_description),
                            std::nullopt, std::move(details), utc_now(), true});
}

Result<BypassRecord, OrchestrationError> BypassManager::approve(
    const core::Uuid& held_action_id, std::string_view approved_by, std::string justification,
    std::optional<core::UtcNanos> expires_at) {
  if (auto problem = vrix::validate_identifier(approved_by))
    return unexpected(OrchestrationError::governance_violation(
        fmt::format("approved_by {} (anonymous bypass is blocked)", *problem)));
  // An owned copy, since approved_by is only a view and the stored record outlives the call.
  const std::string approver(core::utf8::trim_white_space(approved_by));
  // Read before the locks, so time spent waiting for them does not count against the deadline. The
  // same instant becomes approved_at.
  const core::UtcNanos now = utc_now();

  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock approved_lock(approved_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const HeldAction& a) { return a.id == held_action_id; });
  if (it == pending_.end()) return unexpected(held_action_not_found(held_action_id));
  if (it->timeout) {
    const auto deadline = bypass_deadline(it->held_at, *it->timeout);
    // A hold taken at second 100 with a timeout of 30 seconds can be approved up to second 130.
    // After that it is erased without a record in either result list, and a second attempt is
    // answered with "not found".
    if (deadline && *deadline < now) {
      pending_.erase(it);
      return unexpected(OrchestrationError::governance_violation(
          fmt::format("held action {} has timed out and can no longer be approved",
                      held_action_id.to_string())));
    }
  }
  // The erase invalidates `it`, so the record below is built from the arguments alone.
  pending_.erase(it);
  approved_.push_back(
      BypassRecord{approver, std::move(justification), held_action_id, now, expires_at});
  // The result is copied while approved_mu_ is still held; without the lock another approval could
  // reallocate the vector during the copy.
  return approved_.back();
}

Result<void, OrchestrationError> BypassManager::reject(const core::Uuid& held_action_id,
                                                       std::string rejected_by,
                                                       std::string reason) {
  // Only a blank name is refused here, whereas approve runs the full identifier validation.
  if (core::utf8::trim_white_space(rejected_by).empty())
    return unexpected(OrchestrationError::governance_violation(
        "rejected_by must not be empty (no anonymous rejections)"));
  const core::UtcNanos now = utc_now();

  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock rejected_lock(rejected_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const HeldAction& a) { return a.id == held_action_id; });
  if (it == pending_.end()) return unexpected(held_action_not_found(held_action_id));
  pending_.erase(it);
  rejected_.push_back(
      RejectionRecord{std::move(rejected_by), std::move(reason), held_action_id, now});
  return {};
}

std::vector<HeldAction> BypassManager::pending_holds() const {
  return copy_bypass_list(pending_mu_, pending_);
}
std::vector<BypassRecord> BypassManager::approvals() const {
  return copy_bypass_list(approved_mu_, approved_);
}
std::vector<RejectionRecord> BypassManager::rejections() const {
  return copy_bypass_list(rejected_mu_, rejected_);
}
std::size_t BypassManager::pending_count() const { return bypass_list_size(pending_mu_, pending_); }
std::size_t BypassManager::approved_count() const {
  return bypass_list_size(approved_mu_, approved_);
}
std::size_t BypassManager::rejected_count() const {
  return bypass_list_size(rejected_mu_, rejected_);
}

}  // namespace verided::pellix::agents::governance
