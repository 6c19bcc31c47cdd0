// The outbound-effect check in both forms: no interceptor allows everything, a refusal's
// text names the effect and its target, an interceptor's failure passes through unchanged,
// and the refusal record keeps a digest only of such a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/digest.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::executor {
namespace {

using async::testing::run_task;
using llm::AgentError;

// Checks the outbound-effect decision with an interceptor whose verdict is fixed at construction
// and whose calls are counted. The verdict goes through outbound_effect::check or check_async and
// comes out as a CheckOutcome, from which EffectRefusal::from_outcome makes the record. Refusals
// are put through both forms and must give the same text, while the failure case uses the async
// form. The counter shows when the default async decision is really made.
class FixedInterceptor final : public OutboundEffectInterceptor {
 public:
  explicit FixedInterceptor(Verdict verdict) : verdict_(std::move(verdict)) {}
  Verdict adjudicate(const OutboundEffect&) const override {
    ++decisions;
    return verdict_;
  }
  std::string_view name() const override { return "fixed"; }
  // Mutable because adjudicate is const; atomic so that counting stays correct if a check runs on
  // another thread.
  mutable std::atomic<int> decisions{0};

 private:
  Verdict verdict_;
};

TEST(OutboundEffectCheck, WithoutAnInterceptorEveryEffectIsAllowed) {
  const llm::ToolCallRequest search{"c1", "search", {}};
  for (const OutboundEffect& effect : {OutboundEffect::llm("m"), OutboundEffect::tool(search),
                                       OutboundEffect::memory("goal")}) {
    // A null interceptor is valid input and means "allow" in both forms, so callers need no check
    // of their own.
    EXPECT_TRUE(outbound_effect::check(nullptr, effect).allowed());
    EXPECT_TRUE(run_task(outbound_effect::check_async(nullptr, effect)).allowed());
  }
}

TEST(OutboundEffectCheck, ARefusalNamesTheEffectAndItsTarget) {
  const llm::ToolCallRequest search{"c1", "search", {}};
  struct Case {
    OutboundEffect effect;
    std::string text;
  };
  // The effects built by hand carry neither a target nor a call, and the text must then fall back
  // to a word for the kind: 'tool', 'llm' or 'memory'.
  const std::vector<Case> cases = {
      {OutboundEffect::tool(search), "outbound tool_call to 'search' blocked by governance: EGRESS_DENIED"},
      {OutboundEffect{EffectKind::Tool, {}, nullptr, {}}, "outbound tool_call to 'tool' blocked by governance: EGRESS_DENIED"},
      {OutboundEffect::llm("gpt-4o"), "outbound llm_call to 'gpt-4o' blocked by governance: EGRESS_DENIED"},
      {OutboundEffect{EffectKind::Llm, {}, nullptr, {}}, "outbound llm_call to 'llm' blocked by governance: EGRESS_DENIED"},
      {OutboundEffect::memory("goal"), "outbound memory_write to 'goal' blocked by governance: EGRESS_DENIED"},
      {OutboundEffect{EffectKind::Memory, {}, nullptr, {}},
       "outbound memory_write to 'memory' blocked by governance: EGRESS_DENIED"},
  };
  auto refusing = std::make_shared<FixedInterceptor>(Verdict::refuse("EGRESS_DENIED"));
  for (const auto& c : cases) {
    for (const CheckOutcome& outcome : {outbound_effect::check(refusing, c.effect),
                                        run_task(outbound_effect::check_async(refusing, c.effect))}) {
      ASSERT_EQ(outcome.kind, CheckOutcome::Kind::Refused);
      EXPECT_EQ(outcome.error->kind(), AgentError::Kind::HookBlocked);
      EXPECT_EQ(outcome.error->message(), c.text);
      // message() is the bare refusal and to_string() adds the kind's prefix, so the two are not
      // interchangeable when text is compared.
      EXPECT_EQ(outcome.error->to_string(), "hook blocked execution: " + c.text);
      const EffectRefusal refusal = EffectRefusal::from_outcome(outcome);
      EXPECT_FALSE(refusal.adjudicator_failed);
      // A refusal is a normal decision, so the record has no digest; the next test covers the case
      // that has one.
      EXPECT_FALSE(refusal.error_digest);
    }
  }
}

TEST(OutboundEffectCheck, AnInterceptorFailurePassesThroughWithItsDigest) {
  auto failing = std::make_shared<FixedInterceptor>(Verdict::failed(AgentError::network("engine down")));
  const CheckOutcome outcome = run_task(outbound_effect::check_async(failing, OutboundEffect::llm("m")));
  ASSERT_EQ(outcome.kind, CheckOutcome::Kind::AdjudicatorFailed);
  // The error must arrive as the same network error, not wrapped as HookBlocked, so a caller can
  // tell a broken interceptor from a refusal.
  EXPECT_EQ(*outcome.error, AgentError::network("engine down"));
  const EffectRefusal refusal = EffectRefusal::from_outcome(outcome);
  EXPECT_TRUE(refusal.adjudicator_failed);
  // The digest covers the rendered text, including the "network error: " prefix; hashing only
  // "engine down" would not match.
  EXPECT_EQ(refusal.error_digest, std::optional(core::sha256("network error: engine down")));
}

TEST(OutboundEffectCheck, TheDefaultAsyncDecisionIsMadeWhenTheTaskFirstRuns) {
  auto allowing = std::make_shared<FixedInterceptor>(Verdict::allow());
  // Creates the task without running it, so the count must still be 0 on the next line; it reaches
  // 1 only once run_task drives the task.
  auto pending = allowing->adjudicate_async(OutboundEffect::memory("k"));
  EXPECT_EQ(allowing->decisions.load(), 0);
  EXPECT_EQ(run_task(std::move(pending)).kind, Verdict::Kind::Allow);
  EXPECT_EQ(allowing->decisions.load(), 1);
}

}  // namespace
}  // namespace verided::pellix::executor
