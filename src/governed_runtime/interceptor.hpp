// GovernedRuntimeInterceptor: the one verdict authority of a governed agent runtime,
// installed on its agent loop as "governed_egress_interceptor". Every outbound effect is
// graded against the delegate's effective posture (the lower of the interceptor's own cell
// and the delegate's cell) and its constraint envelope; the asynchronous decision is
// attested on the delegate audit chain before the effect may proceed. When a decision cannot
// be attested the interceptor fails closed: it drops the delegate to pseudo_agent, attests
// the drop, and refuses. Only the opaque code ("EGRESS_DENIED" or "EGRESS_HELD") reaches the
// caller; the reason goes only into the audit record.
//
// The synchronous decision neither attests nor downgrades. One envelope evaluator serves the
// interceptor's whole life, so rate limits count across effects.
//
// Thread safety: effects may be adjudicated from many tasks at once. Posture cells are read
// and written without holding any other lock; downgrades are serialised by the posture
// state's asynchronous mutex; the evaluator's tally locks for itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "delegate/audit/chain.hpp"
#include "delegate/runtime/posture.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "vrix/envelope.hpp"
#include "vrix/evaluator.hpp"

namespace verided::governed_runtime {

using delegate::runtime::PostureLevel;

inline constexpr std::string_view kInterceptorName = "governed_egress_interceptor";
inline constexpr std::string_view kEgressLogTarget = "verided_governed_runtime::egress";
inline constexpr std::string_view kEgressDenied = "EGRESS_DENIED";
inline constexpr std::string_view kEgressHeld = "EGRESS_HELD";
inline constexpr std::string_view kEgressDecisionEvent = "delegate.egress.decision";

struct EgressVerdict {
  enum class Kind : std::uint8_t { Allow, Held, Denied };
  Kind kind = Kind::Allow;
  std::string reason;  // empty for Allow

  // "allow", "hold", "deny".
  std::string_view record_name() const;
  friend bool operator==(const EgressVerdict&, const EgressVerdict&) = default;
};

class GovernedRuntimeInterceptor final : public pellix::executor::OutboundEffectInterceptor {
 public:
  // The own posture cell starts at what `delegate_posture` holds now.
  GovernedRuntimeInterceptor(std::shared_ptr<const vrix::constraints::ConstraintEnvelope> envelope,
                             delegate::runtime::PostureCellHandle delegate_posture, delegate::audit::ChainHandle chain,
                             std::shared_ptr<delegate::runtime::DelegatePostureState> posture_state);

  pellix::executor::Verdict adjudicate(const pellix::executor::OutboundEffect& effect) const override;
  std::string_view name() const override { return kInterceptorName; }
  async::Task<pellix::executor::Verdict> adjudicate_async(pellix::executor::OutboundEffect effect) const override;

  PostureLevel effective_posture() const;
  EgressVerdict egress_verdict(PostureLevel posture, pellix::executor::EffectKind kind,
                               std::string_view action) const;

  const delegate::runtime::PostureCellHandle& own_posture() const { return own_posture_; }

 private:
  async::Task<pellix::executor::Verdict> fail_closed(vrix::VrixError error) const;

  std::shared_ptr<vrix::EnvelopeEvaluator> evaluator_;
  delegate::runtime::PostureCellHandle own_posture_;
  delegate::runtime::PostureCellHandle delegate_posture_;
  delegate::audit::ChainHandle chain_;
  std::shared_ptr<delegate::runtime::DelegatePostureState> posture_state_;
};

// The decision record of one effect: event, action (untrimmed), posture, verdict, and the
// reason as audit_detail (null on allow), members in key byte order.
vrix::LedgerContent egress_decision_record(std::string_view action, PostureLevel posture,
                                           const EgressVerdict& verdict);

}  // namespace verided::governed_runtime
