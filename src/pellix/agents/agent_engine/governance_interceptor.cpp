/*
 * Turns an outbound effect into an action string and puts it through a chain of engine checks,
 * each able to end the chain with a refusal. The verdict comes first, then the circuit breaker,
 * then the rate limit. The two early refusals return before anything is recorded, while the
 * rate-limit stage stores its answer first so that the recording call runs whichever way it went.
 * An engine error is turned into refusal text here instead of being passed up.
 */
#include "pellix/agents/agent_engine/governance_interceptor.hpp"

#include "observability/diag.hpp"

namespace verided::pellix::agents {

namespace {

constexpr std::string_view kOutboundTarget = "pellix_agents::agent_engine::outbound_effect";

void warn_flagged(const std::string& action, const governance::Verdict& verdict) {
  observability::emit(observability::Level::Warn, kOutboundTarget,
                      "outbound effect near a governance limit \u2014 proceeding with alert",
                      {{"effect", action},
                       {"zone", std::string(governance::zone_name(verdict.zone))},
                       {"reason", verdict.reason}});
}

// The verdict's objection, or none when the effect may go on to the breaker.
std::optional<std::string> verdict_objection(governance::GovernanceEngine& engine, std::string_view role,
                                             const std::string& action, const std::map<std::string, double>& context) {
  auto verdict = engine.verify_action(role, action, context, std::nullopt, std::nullopt);
  if (!verdict) return "governance verification failed (fail-closed): " + verdict.error().message;
  // Held and Blocked both object with the engine's own reason; Flagged emits its warning and then
  // leaves by the same no-objection return as AutoApproved.
  switch (verdict->zone) {
    case governance::GradientZone::Held:
    case governance::GradientZone::Blocked: return verdict->reason;
    case governance::GradientZone::Flagged: warn_flagged(action, *verdict); break;
    case governance::GradientZone::AutoApproved: break;
  }
  return std::nullopt;
}

}  // namespace

std::string action_text(const OutboundEffect& effect) {
  return std::string(executor::display_name(effect.kind)) + ":" + std::string(effect.target_name());
}

executor::Verdict GovernanceInterceptor::adjudicate(const OutboundEffect& effect) const {
  // Built once so that the verdict, breaker, rate-limit and recording calls are all given the same
  // action string.
  const std::string action = action_text(effect);
  // Without a context provider the engine is given an empty map, not a refusal.
  const auto context = context_ ? context_->context_for(effect) : std::map<std::string, double>{};
  if (auto objection = verdict_objection(*engine_, role_address_, action, context)) {
    return executor::Verdict::refuse(std::move(*objection));
  }
  if (auto breaker = engine_->check_circuit_breaker(role_address_, action); breaker.holding) {
    return executor::Verdict::refuse("circuit breaker holding (fail-closed) \u2014 " + breaker.reason);
  }
  const auto limit = engine_->check_rate_limit(role_address_, action);
  executor::Verdict answer = executor::Verdict::allow();
  // The cases assign instead of returning, because the recording call below must run for refused
  // effects too.
  switch (limit.kind) {
    case governance::RateLimitCheck::Kind::Within: break;
    case governance::RateLimitCheck::Kind::Exceeded:
      answer = executor::Verdict::refuse("rate limit exceeded \u2014 " + limit.reason);
      break;
    case governance::RateLimitCheck::Kind::Failed:
      answer = executor::Verdict::refuse("rate-limit enforcement failed (fail-closed) \u2014 " + limit.reason);
      break;
  }
  // The last argument is the failure flag: Within leaves the answer at allow and passes false,
  // while Exceeded and Failed both pass true.
  engine_->record_rate_limit(role_address_, action, answer.kind != executor::Verdict::Kind::Allow);
  return answer;
}

}  // namespace verided::pellix::agents
