// DelegateLifecycle: the guarded lifecycle of one delegate, a strictly linear chain
// Proposed -> Instantiated -> PostureGraded -> Active -> Retired -> Archived. The only legal
// move is to the immediate successor; every accepted move is attested on the delegate's
// audit chain before the state changes, and a refused move or a failed append changes
// nothing.
//
// Thread safety: a lifecycle is mutated by one caller at a time (the caller serialises);
// its audit chain may be shared with other writers.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "delegate/audit/chain.hpp"
#include "delegate/runtime/records.hpp"
#include "vrix/error.hpp"
#include "vrix/ledger_entry.hpp"

namespace verided::delegate::runtime {

inline constexpr std::string_view kLifecycleTransitionEvent = "delegate.lifecycle.transition";

// The successor of a state; none for Archived.
std::optional<LifecycleState> legal_next(LifecycleState state);
// Whether `to` is exactly the successor of `from`.
bool is_legal_transition(LifecycleState from, LifecycleState to);
// "None", or "Some(<name>)".
std::string optional_state_debug(std::optional<LifecycleState> state);

struct LifecycleError {
  struct IllegalTransition {
    LifecycleState current;
    LifecycleState requested;
    std::optional<LifecycleState> expected;
  };
  struct AuditAppendFailed {
    vrix::VrixError error;
  };
  std::variant<IllegalTransition, AuditAppendFailed> detail;

  bool is_illegal_transition() const { return std::holds_alternative<IllegalTransition>(detail); }
  // The display text.
  std::string message() const;
};

class DelegateLifecycle {
 public:
  // Bound to `audit`, with a fresh random delegate id, at Proposed.
  explicit DelegateLifecycle(audit::ChainHandle audit);
  // The same with an id the caller drew (a caller that reports a failing random source
  // itself rather than ending the process).
  DelegateLifecycle(audit::ChainHandle audit, core::Uuid delegate_id);

  // Attests the move to `requested`, then applies it; returns the attesting entry.
  async::Task<Result<vrix::LedgerEntry, LifecycleError>> transition(LifecycleState requested);

  LifecycleState state() const { return state_; }
  const core::Uuid& delegate_id() const { return delegate_id_; }
  const audit::ChainHandle& audit() const { return audit_; }

 private:
  std::optional<LifecycleError> refusal(LifecycleState requested) const;
  vrix::LedgerContent transition_record(LifecycleState requested) const;

  audit::ChainHandle audit_;
  core::Uuid delegate_id_;
  LifecycleState state_ = LifecycleState::Proposed;
};

}  // namespace verided::delegate::runtime
