/*
 * Moves one delegate along its chain of states and attests each move. transition asks refusal,
 * which compares the request with legal_next, then builds the record, awaits its append and stores
 * the new state last, so the chain never lags behind state_.
 */
#include "delegate/runtime/lifecycle.hpp"

#include <fmt/format.h>

namespace verided::delegate::runtime {

// Finds the successor by adding one to the enumerator's number, so the enumerators must stay
// contiguous and in chain order, with Archived last. For example, Active gives Retired.
std::optional<LifecycleState> legal_next(LifecycleState state) {
  if (state == LifecycleState::Archived) return std::nullopt;
  return static_cast<LifecycleState>(static_cast<std::uint8_t>(state) + 1);
}

bool is_legal_transition(LifecycleState from, LifecycleState to) {
  const auto next = legal_next(from);
  return next && *next == to;
}

std::string optional_state_debug(std::optional<LifecycleState> state) {
  if (!state) return "None";
  return fmt::format("Some({})", name(*state));
}

std::string LifecycleError::message() const {
  if (const auto* illegal = std::get_if<IllegalTransition>(&detail)) {
    return fmt::format(
        "illegal Delegate lifecycle transition {} -> {}: the D3 chain is strictly linear (no state-skipping, no "
        "backward edge); the only legal successor of {} is {}",
        name(illegal->current), name(illegal->requested), name(illegal->current),
        optional_state_debug(illegal->expected));
  }
  return "lifecycle audit-chain append failed: " + std::get<AuditAppendFailed>(detail).error.message();
}

DelegateLifecycle::DelegateLifecycle(audit::ChainHandle audit)
    : DelegateLifecycle(std::move(audit), core::Uuid::new_v4()) {}

DelegateLifecycle::DelegateLifecycle(audit::ChainHandle audit, core::Uuid delegate_id)
    : audit_(std::move(audit)), delegate_id_(delegate_id) {}

// Returns nothing when the move may go ahead. From Archived expected is empty, so every request is
// refused, and the error text then ends in "None".
std::optional<LifecycleError> DelegateLifecycle::refusal(LifecycleState requested) const {
  const auto expected = legal_next(state_);
  if (expected && *expected == requested) return std::nullopt;
  return LifecycleError{LifecycleError::IllegalTransition{state_, requested, expected}};
}

vrix::LedgerContent DelegateLifecycle::transition_record(LifecycleState requested) const {
  return audit::evidence(core::json::JsonObject{{"event", std::string(kLifecycleTransitionEvent)},
                                                {"delegate_id", delegate_id_.to_string()},
                                                {"from", std::string(name(state_))},
                                                {"to", std::string(name(requested))}});
}

async::Task<Result<vrix::LedgerEntry, LifecycleError>> DelegateLifecycle::transition(LifecycleState requested) {
  if (auto refused = refusal(requested)) co_return unexpected(std::move(*refused));
  // The record takes its "from" out of state_, so it must be built before state_ is assigned.
  vrix::LedgerContent record = transition_record(requested);
  auto appending = audit_->append(std::move(record));
  Result<vrix::LedgerEntry, vrix::VrixError> appended = co_await std::move(appending);
  if (!appended) co_return unexpected(LifecycleError{LifecycleError::AuditAppendFailed{std::move(appended.error())}});
  // Reached only once the append has succeeded. The failure return above leaves state_ alone, so
  // the same move can be requested again.
  state_ = requested;
  co_return std::move(*appended);
}

}  // namespace verided::delegate::runtime
