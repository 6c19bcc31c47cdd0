/*
 * Drops a delegate's posture to PseudoAgent and attests the drop. downgrade holds mutex_ from its
 * first read of the cell to its last and writes the cell before it appends, so a failed append
 * cannot keep the old posture in force. The cell itself is shared by handle, and writes made
 * through that handle do not take mutex_.
 */
#include "delegate/runtime/posture.hpp"

#include <stdexcept>

namespace verided::delegate::runtime {

// A poisoned cell yields no value and falls back to the lowest posture, so a failed holder never
// leaves a higher one readable.
PostureLevel PostureCell::read() {
  auto value = value_.with([](PostureLevel& p) { return p; });
  return value ? *value : PostureLevel::PseudoAgent;
}

bool PostureCell::write(PostureLevel posture) {
  return value_.with([posture](PostureLevel& p) { p = posture; }).has_value();
}

void PostureCell::poison() {
  try {
    (void)value_.with([](PostureLevel&) { throw std::runtime_error("posture cell holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

std::string_view DowngradeTrigger::name() const {
  // The numbers follow the order of the alternatives in detail; reordering the variant would swap
  // the names.
  switch (detail.index()) {
    case 0: return "envelope_violation";
    case 1: return "audit_failure";
    default: return "performance_shortfall";
  }
}

std::string DowngradeTrigger::cause() const {
  if (const auto* v = std::get_if<EnvelopeViolation>(&detail)) {
    return "posture auto-downgrade: envelope violation -- " + v->error.message();
  }
  if (const auto* a = std::get_if<AuditFailure>(&detail)) {
    return "posture auto-downgrade: audit failure -- " + a->error.message();
  }
  return "posture auto-downgrade: demonstrated-performance shortfall -- the independent evaluator observed a "
         "`Failed` demonstrated outcome for subject " +
         std::get<PerformanceShortfall>(detail).subject.to_string() +
         " (VESS downgrade-instantly; producer != evaluator signal `x`, F6)";
}

DelegatePostureState::DelegatePostureState(PostureLevel initial, audit::ChainHandle chain, core::Uuid delegate_id)
    : cell_(std::make_shared<PostureCell>(initial)), chain_(std::move(chain)), delegate_id_(delegate_id) {}

vrix::LedgerContent DelegatePostureState::downgrade_record(PostureLevel from, const DowngradeTrigger& trigger) const {
  return audit::evidence(core::json::JsonObject{
      {"event", std::string(kPostureDowngradedEvent)},
      {"delegate_id", delegate_id_.to_string()},
      {"from", std::string(governance::posture_name(from))},
      {"to", std::string(governance::posture_name(PostureLevel::PseudoAgent))},
      {"trigger", std::string(trigger.name())},
      {"cause", trigger.cause()},
  });
}

async::Task<DowngradeOutcome> DelegatePostureState::downgrade(DowngradeTrigger trigger) {
  auto locking = mutex_.lock();
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  DowngradeOutcome outcome;
  outcome.from = cell_->read();
  // The result can be ignored: a poisoned cell refuses the write but already reads as PseudoAgent.
  cell_->write(PostureLevel::PseudoAgent);
  vrix::LedgerContent record = downgrade_record(outcome.from, trigger);
  auto appending = chain_->append(std::move(record));
  Result<vrix::LedgerEntry, vrix::VrixError> appended = co_await std::move(appending);
  if (!appended) outcome.attestation_error = std::move(appended.error());
  // Read again, not assumed, because another holder of the cell may have written it while the
  // append was awaited.
  outcome.posture = cell_->read();
  guard.unlock();
  co_return outcome;
}

}  // namespace verided::delegate::runtime
