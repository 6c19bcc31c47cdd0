/*
 * Decides whether an outbound effect may proceed, giving the caller a bare code and the audit
 * chain the full reason. Both adjudicate paths grade through egress_verdict, which consults the
 * envelope first and then the posture. The asynchronous path appends the decision record before it
 * answers; if the append fails, fail_closed lowers the posture and refuses. The lowered posture is
 * written to the interceptor's own cell, so it also binds effects adjudicated later.
 */
#include "governed_runtime/interceptor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.hpp"
#include "governance/enums.hpp"
#include "observability/diag.hpp"

namespace verided::governed_runtime {

namespace executor = pellix::executor;

namespace {

constexpr std::string_view kAttestationMissing =
    "governed egress posture downgrade APPLIED to the Pseudo floor, but the downgrade's OWN attestation append "
    "FAILED -- 'downgrade applied, attestation missing'. Egress is fail-closed at Pseudo; the downgrade audit record "
    "is MISSING from the spine chain (P5 correlated-failure window).";

EgressVerdict interceptor_rendered(std::string_view operation, const vrix::EvaluationVerdict& outcome) {
  using Kind = vrix::EvaluationVerdict::Kind;
  // A default EgressVerdict is Allow with an empty reason, so nothing is rendered for an allowed
  // effect.
  if (outcome.kind == Kind::Allowed) return {};
  vrix::EgressDecision text = vrix::render_egress(operation, outcome);
  // Any kind other than Allowed and Held becomes Denied, so a kind added later would refuse rather
  // than pass.
  const auto kind = outcome.kind == Kind::Held ? EgressVerdict::Kind::Held : EgressVerdict::Kind::Denied;
  return {kind, std::move(text.text)};
}

executor::Verdict interceptor_result(const EgressVerdict& verdict) {
  switch (verdict.kind) {
    case EgressVerdict::Kind::Allow: return executor::Verdict::allow();
    case EgressVerdict::Kind::Held: return executor::Verdict::refuse(std::string(kEgressHeld));
    case EgressVerdict::Kind::Denied: break;
  }
  return executor::Verdict::refuse(std::string(kEgressDenied));
}

}  // namespace

std::string_view EgressVerdict::record_name() const {
  switch (kind) {
    case Kind::Allow: return "allow";
    case Kind::Held: return "hold";
    case Kind::Denied: break;
  }
  return "deny";
}

// Members initialise in declaration order, and own_posture_ is declared before delegate_posture_,
// so the handle is read before it is moved from. Swapping the two declarations would break that.
// The own cell is a separate object that only copies the starting value.
GovernedRuntimeInterceptor::GovernedRuntimeInterceptor(
    std::shared_ptr<const vrix::constraints::ConstraintEnvelope> envelope,
    delegate::runtime::PostureCellHandle delegate_posture, delegate::audit::ChainHandle chain,
    std::shared_ptr<delegate::runtime::DelegatePostureState> posture_state)
    : evaluator_(std::make_shared<vrix::EnvelopeEvaluator>(std::move(envelope), false)),
      own_posture_(std::make_shared<delegate::runtime::PostureCell>(delegate_posture->read())),
      delegate_posture_(std::move(delegate_posture)),
      chain_(std::move(chain)),
      posture_state_(std::move(posture_state)) {}

PostureLevel GovernedRuntimeInterceptor::effective_posture() const {
  const PostureLevel own = own_posture_->read();
  const PostureLevel delegated = delegate_posture_->read();
  // Raising one cell alone does not lift the result: with the own cell at pseudo_agent, a higher
  // delegate cell still yields pseudo_agent.
  return std::min(own, delegated);
}

EgressVerdict GovernedRuntimeInterceptor::egress_verdict(PostureLevel posture, executor::EffectKind kind,
                                                         std::string_view action) const {
  const std::string_view kind_name = executor::display_name(kind);
  const std::string_view trimmed = core::utf8::trim_white_space(action);
  // A blank name is denied before the evaluator is asked; otherwise it would be graded as a bare
  // "kind:" with no operation behind it.
  if (trimmed.empty()) {
    return {EgressVerdict::Kind::Denied,
            fmt::format("unmapped egress effect kind={} action='{}': no governable operation \u2014 fail-closed Deny",
                        kind_name, action)};
  }
  // The envelope is matched on the trimmed name, so " search " and "search" of the same kind are
  // graded as one operation.
  const std::string operation = fmt::format("{}:{}", kind_name, trimmed);
  vrix::EvaluationVerdict outcome = vrix::evaluate_egress(*evaluator_, operation);
  // The posture hold is merged with the envelope's outcome instead of replacing it, so that an
  // envelope denial at the floor stays a denial and an allowed effect becomes held.
  if (posture == PostureLevel::PseudoAgent) {
    outcome = vrix::EvaluationVerdict::most_restrictive(
        std::move(outcome),
        vrix::EvaluationVerdict::held(
            "posture", fmt::format("delegate at posture floor '{}' (L1) \u2014 every egress effect requires human "
                                   "approval",
                                   governance::posture_name(PostureLevel::PseudoAgent))));
  }
  return interceptor_rendered(operation, outcome);
}

executor::Verdict GovernedRuntimeInterceptor::adjudicate(const executor::OutboundEffect& effect) const {
  return interceptor_result(egress_verdict(effective_posture(), effect.kind, effect.target_name()));
}

vrix::LedgerContent egress_decision_record(std::string_view action, PostureLevel posture,
                                           const EgressVerdict& verdict) {
  // An allowed effect has no reason, so the record carries null rather than an empty string.
  core::json::Json detail = verdict.kind == EgressVerdict::Kind::Allow ? core::json::Json(nullptr)
                                                                        : core::json::Json(verdict.reason);
  return delegate::audit::evidence(core::json::JsonObject{
      {"event", std::string(kEgressDecisionEvent)},
      {"action", std::string(action)},
      {"posture", std::string(governance::posture_name(posture))},
      {"verdict", std::string(verdict.record_name())},
      {"audit_detail", std::move(detail)},
  });
}

async::Task<executor::Verdict> GovernedRuntimeInterceptor::adjudicate_async(executor::OutboundEffect effect) const {
  // Read once and used for both the verdict and the record. A second read could see a cell changed
  // in between and attest a posture the decision was not made under.
  const PostureLevel posture = effective_posture();
  const std::string action(effect.target_name());
  const EgressVerdict verdict = egress_verdict(posture, effect.kind, action);
  vrix::LedgerContent record = egress_decision_record(action, posture, verdict);
  auto appending = chain_->append(std::move(record));
  Result<vrix::LedgerEntry, vrix::VrixError> appended = co_await std::move(appending);
  // Held and denied decisions are appended as well as allowed ones. Without a successful append
  // even an Allow is not released but goes on to fail_closed.
  if (appended) co_return interceptor_result(verdict);
  auto failing = fail_closed(std::move(appended.error()));
  executor::Verdict refused = co_await std::move(failing);
  co_return refused;
}

async::Task<executor::Verdict> GovernedRuntimeInterceptor::fail_closed(vrix::VrixError error) const {
  delegate::runtime::DowngradeTrigger trigger{delegate::runtime::DowngradeTrigger::AuditFailure{std::move(error)}};
  auto downgrading = posture_state_->downgrade(std::move(trigger));
  delegate::runtime::DowngradeOutcome outcome = co_await std::move(downgrading);
  // A failed attestation of the downgrade is logged and does not stop the steps below: the posture
  // is still written and the effect still refused.
  if (outcome.attestation_error) {
    observability::emit(observability::Level::Error, kEgressLogTarget, kAttestationMissing,
                        {{"error", outcome.attestation_error->message()}});
  }
  // This write is what brings the downgrade into effective_posture, which reads the two cells and
  // not the posture state.
  own_posture_->write(outcome.posture);
  co_return executor::Verdict::refuse(std::string(kEgressDenied));
}

}  // namespace verided::governed_runtime
