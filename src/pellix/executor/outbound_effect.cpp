/*
 * Turns an interceptor's verdict on one outbound effect into the outcome a caller acts on. Both
 * check forms end in judge, so blocking and awaited decisions give the same outcomes and error
 * texts, and a null handle allows the effect. EffectRefusal then reduces a non-allowed outcome to
 * what a run keeps.
 */
#include "pellix/executor/outbound_effect.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"

namespace verided::pellix::executor {

Digest text_digest(std::string_view text) { return core::sha256(text); }

std::string_view display_name(EffectKind kind) {
  switch (kind) {
    case EffectKind::Llm: return "llm_call";
    case EffectKind::Tool: return "tool_call";
    case EffectKind::Memory: return "memory_write";
  }
  return "llm_call";
}

std::string_view OutboundEffect::target_name() const {
  switch (kind) {
    case EffectKind::Llm: return model ? *model : std::string_view("llm");
    case EffectKind::Tool: return tool_call ? std::string_view(tool_call->tool_name) : std::string_view("tool");
    case EffectKind::Memory: return memory_key ? *memory_key : std::string_view("memory");
  }
  return "llm";
}

async::Task<Verdict> OutboundEffectInterceptor::adjudicate_async(OutboundEffect effect) const {
  co_return adjudicate(effect);
}

namespace {

// Both non-allowed outcomes leave here with an error set, which chat_structured_with relies on
// when it dereferences it; a Failed verdict without an error gets a generic one.
CheckOutcome judge(const OutboundEffect& effect, Verdict verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::Allow: return {};
    case Verdict::Kind::Failed:
      return {CheckOutcome::Kind::AdjudicatorFailed,
              verdict.error ? std::move(verdict.error) : std::optional(AgentError::other("interceptor failed"))};
    case Verdict::Kind::Refuse: break;
  }
  return {CheckOutcome::Kind::Refused,
          AgentError::hook_blocked(fmt::format("outbound {} to '{}' blocked by governance: {}",
                                               display_name(effect.kind), effect.target_name(), verdict.reason))};
}

}  // namespace

namespace outbound_effect {

CheckOutcome check(const InterceptorHandle& interceptor, const OutboundEffect& effect) {
  if (!interceptor) return {};
  return judge(effect, interceptor->adjudicate(effect));
}

// Takes its arguments by value so that they live in the coroutine frame across the suspension. The
// texts inside the effect stay borrowed, so the caller must keep them until the task ends.
async::Task<CheckOutcome> check_async(InterceptorHandle interceptor, OutboundEffect effect) {
  if (!interceptor) co_return CheckOutcome{};
  auto deciding = interceptor->adjudicate_async(effect);
  Verdict verdict = co_await std::move(deciding);
  co_return judge(effect, std::move(verdict));
}

}  // namespace outbound_effect

EffectRefusal EffectRefusal::from_outcome(const CheckOutcome& outcome) {
  EffectRefusal refusal{outcome.error.value_or(AgentError::other("effect refused")), false, std::nullopt};
  if (outcome.kind == CheckOutcome::Kind::AdjudicatorFailed) {
    // Only the interceptor's own failure is digested; a refusal leaves error_digest empty.
    refusal.adjudicator_failed = true;
    refusal.error_digest = text_digest(refusal.error.to_string());
  }
  return refusal;
}

}  // namespace verided::pellix::executor
