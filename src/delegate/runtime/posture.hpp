// Posture state of a delegate: shared posture cells and the state machine that drops a
// delegate to the lowest posture and attests the drop on its audit chain. Postures are the
// governance postures, ranked pseudo_agent (lowest) to delegated; nothing here raises one.
//
// Thread safety: a PostureCell is a short mutex-protected byte, read and written from any
// thread; a cell whose lock was poisoned by a failed holder reads as pseudo_agent. Downgrades
// of one DelegatePostureState are serialised by its fair asynchronous mutex, held across the
// downgrade's append.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "core/poison_mutex.hpp"
#include "core/uuid.hpp"
#include "delegate/audit/chain.hpp"
#include "governance/enums.hpp"
#include "governance/envelopes.hpp"
#include "vrix/error.hpp"

namespace verided::delegate::runtime {

using PostureLevel = governance::TrustPostureLevel;

inline constexpr std::string_view kPostureDowngradedEvent = "delegate.posture.downgraded";

class PostureCell {
 public:
  explicit PostureCell(PostureLevel initial) : value_(initial) {}

  // The posture; pseudo_agent when the cell is poisoned.
  PostureLevel read();
  // Whether the write happened (not on a poisoned cell).
  bool write(PostureLevel posture);
  // A failed holder, for the poisoned-cell rule; the exception is swallowed.
  void poison();

 private:
  core::PoisonMutex<PostureLevel> value_;
};

using PostureCellHandle = std::shared_ptr<PostureCell>;

// Why a posture was dropped.
struct DowngradeTrigger {
  struct EnvelopeViolation {
    governance::MonotonicTighteningError error;
  };
  struct AuditFailure {
    vrix::VrixError error;
  };
  struct PerformanceShortfall {
    core::Uuid subject;
  };
  std::variant<EnvelopeViolation, AuditFailure, PerformanceShortfall> detail;

  // "envelope_violation", "audit_failure", "performance_shortfall".
  std::string_view name() const;
  // "posture auto-downgrade: ..." with the cause.
  std::string cause() const;
};

struct DowngradeOutcome {
  PostureLevel from = PostureLevel::PseudoAgent;
  // The posture read again after the drop.
  PostureLevel posture = PostureLevel::PseudoAgent;
  // Set when the drop was applied but its own attestation could not be appended.
  std::optional<vrix::VrixError> attestation_error;
};

class DelegatePostureState {
 public:
  DelegatePostureState(PostureLevel initial, audit::ChainHandle chain, core::Uuid delegate_id);

  // Under the asynchronous mutex: reads the posture as "from", sets pseudo_agent, appends
  // the downgrade record and reads the posture again. A failed append leaves the drop
  // applied and is reported in the outcome.
  async::Task<DowngradeOutcome> downgrade(DowngradeTrigger trigger);

  PostureLevel posture() { return cell_->read(); }
  const PostureCellHandle& cell() const { return cell_; }
  const core::Uuid& delegate_id() const { return delegate_id_; }
  const audit::ChainHandle& chain() const { return chain_; }

 private:
  vrix::LedgerContent downgrade_record(PostureLevel from, const DowngradeTrigger& trigger) const;

  PostureCellHandle cell_;
  audit::ChainHandle chain_;
  core::Uuid delegate_id_;
  async::AsyncMutex mutex_;
};

}  // namespace verided::delegate::runtime
