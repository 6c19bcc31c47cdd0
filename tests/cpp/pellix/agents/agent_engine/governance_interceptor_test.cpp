// The governance interceptor: the action text of each effect, the order of its checks
// (verdict, breaker, rate limit) with their fail-closed objections, what reaches the rate
// limiter, the flagged warning and its fixed name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using executor::OutboundEffect;
using executor::Verdict;
using governance::BreakerCheck;
using governance::GradientZone;
using governance::RateLimitCheck;
using testing::FakeGovernanceEngine;

TEST(GovernanceInterceptorAction, EachEffectKindNamesItsTargetOrItsShortName) {
  const llm::ToolCallRequest search{"c1", "search", core::json::Json()};
  struct Case {
    OutboundEffect effect;
    std::string action;
  };
  const std::vector<Case> cases = {
      {OutboundEffect::llm("gpt-4o"), "llm_call:gpt-4o"},
      {{executor::EffectKind::Llm, std::nullopt, nullptr, std::nullopt}, "llm_call:llm"},
      {OutboundEffect::tool(search), "tool_call:search"},
      {{executor::EffectKind::Tool, std::nullopt, nullptr, std::nullopt}, "tool_call:tool"},
      {OutboundEffect::memory("notes"), "memory_write:notes"},
      {{executor::EffectKind::Memory, std::nullopt, nullptr, std::nullopt}, "memory_write:memory"},
  };
  for (const auto& c : cases) {
    auto engine = std::make_shared<FakeGovernanceEngine>();
    GovernanceInterceptor interceptor(engine, "D1-R1");
    EXPECT_EQ(interceptor.adjudicate(c.effect).kind, Verdict::Kind::Allow);
    EXPECT_EQ(engine->verified(), std::vector<std::string>{"D1-R1 " + c.action});
  }
}

TEST(GovernanceInterceptorChecks, TheFirstObjectionWinsAndOnlyLimiterOutcomesAreRecorded) {
  using Recorded = FakeGovernanceEngine::Recorded;
  struct Case {
    std::string label;
    Result<governance::Verdict, governance::GovernanceError> verdict;
    BreakerCheck breaker;
    RateLimitCheck limit;
    std::optional<std::string> objection;  // none: allowed
    std::vector<Recorded> recorded;
  };
  const governance::Verdict approved{GradientZone::AutoApproved, "fine"};
  const std::string action = "llm_call:gpt-4o";
  const std::vector<Case> cases = {
      {"approved", approved, BreakerCheck::pass(), RateLimitCheck::within(), std::nullopt,
       {{"D1-R1", action, false}}},
      {"flagged proceeds", governance::Verdict{GradientZone::Flagged, "near"}, BreakerCheck::pass(),
       RateLimitCheck::within(), std::nullopt, {{"D1-R1", action, false}}},
      {"engine error", unexpected(governance::GovernanceError{"org not compiled"}), BreakerCheck::pass(),
       RateLimitCheck::within(), "governance verification failed (fail-closed): org not compiled", {}},
      {"held", governance::Verdict{GradientZone::Held, "needs approval"}, BreakerCheck::pass(),
       RateLimitCheck::within(), "needs approval", {}},
      {"blocked", governance::Verdict{GradientZone::Blocked, "forbidden"}, BreakerCheck::pass(),
       RateLimitCheck::within(), "forbidden", {}},
      {"breaker", approved, BreakerCheck::hold("3 failures in 60s"), RateLimitCheck::exceeded("ignored"),
       "circuit breaker holding (fail-closed) \u2014 3 failures in 60s", {}},
      {"over the limit", approved, BreakerCheck::pass(), RateLimitCheck::exceeded("10 per minute"),
       "rate limit exceeded \u2014 10 per minute", {{"D1-R1", action, true}}},
      {"limiter failed", approved, BreakerCheck::pass(), RateLimitCheck::failed("unparsable role address"),
       "rate-limit enforcement failed (fail-closed) \u2014 unparsable role address", {{"D1-R1", action, true}}},
  };
  for (const auto& c : cases) {
    auto engine = std::make_shared<FakeGovernanceEngine>();
    engine->verdict = c.verdict;
    engine->breaker = c.breaker;
    engine->limit = c.limit;
    const Verdict answer = GovernanceInterceptor(engine, "D1-R1").adjudicate(OutboundEffect::llm("gpt-4o"));
    if (c.objection) {
      EXPECT_EQ(answer.kind, Verdict::Kind::Refuse) << c.label;
      EXPECT_EQ(answer.reason, *c.objection) << c.label;
    } else {
      EXPECT_EQ(answer.kind, Verdict::Kind::Allow) << c.label;
    }
    EXPECT_EQ(engine->recorded(), c.recorded) << c.label;
  }
}

TEST(GovernanceInterceptorChecks, AFlaggedVerdictWarnsExactlyOnce) {
  verided::testing::DiagCapture capture;
  auto engine = std::make_shared<FakeGovernanceEngine>();
  engine->verdict = governance::Verdict{GradientZone::Flagged, "spend at 85%"};
  EXPECT_EQ(GovernanceInterceptor(engine, "D1-R1").adjudicate(OutboundEffect::memory("notes")).kind,
            Verdict::Kind::Allow);
  const auto events = capture.events_for("pellix_agents::agent_engine::outbound_effect");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "outbound effect near a governance limit \u2014 proceeding with alert");
  EXPECT_EQ(*events[0].field("effect"), "memory_write:notes");
  EXPECT_EQ(*events[0].field("zone"), "flagged");
  EXPECT_EQ(*events[0].field("reason"), "spend at 85%");
}

class RiskContext final : public EffectContextProvider {
 public:
  std::map<std::string, double> context_for(const OutboundEffect& effect) const override {
    return {{"risk", effect.kind == executor::EffectKind::Tool ? 0.9 : 0.1}};
  }
};

TEST(GovernanceInterceptorChecks, TheContextProviderFeedsTheVerdict) {
  auto engine = std::make_shared<FakeGovernanceEngine>();
  GovernanceInterceptor with_context(engine, "D1-T2-R1", std::make_shared<RiskContext>());
  GovernanceInterceptor without(engine, "D1-T2-R1");
  (void)with_context.adjudicate(OutboundEffect::memory("k"));
  (void)without.adjudicate(OutboundEffect::memory("k"));
  const auto contexts = engine->contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0], (std::map<std::string, double>{{"risk", 0.1}}));
  EXPECT_TRUE(contexts[1].empty());
}

TEST(GovernanceInterceptorIdentity, TheNameAndTheAsynchronousFormAreTheSameForEveryRole) {
  auto engine = std::make_shared<FakeGovernanceEngine>();
  engine->verdict = governance::Verdict{GradientZone::Blocked, "no"};
  const GovernanceInterceptor a(engine, "D1-R1");
  const GovernanceInterceptor b(engine, "D2-T1-R3");
  EXPECT_EQ(a.name(), "governance_interceptor");
  EXPECT_EQ(b.name(), "governance_interceptor");
  // The stand-in engine passes every breaker and limit and records nothing.
  class BareEngine final : public governance::GovernanceEngine {
   public:
    BareEngine() : GovernanceEngine(nullptr) {}
    Result<governance::Verdict, governance::GovernanceError> verify_action(std::string_view, std::string_view,
                                                                            const std::map<std::string, double>&,
                                                                            std::optional<double>,
                                                                            std::optional<std::string_view>) override {
      return governance::Verdict{GradientZone::AutoApproved, ""};
    }
  };
  const GovernanceInterceptor bare(std::make_shared<BareEngine>(), "D1-R1");
  EXPECT_EQ(bare.adjudicate(OutboundEffect::llm("m")).kind, Verdict::Kind::Allow);
  auto checked = async::testing::run_task(
      executor::outbound_effect::check_async(std::make_shared<GovernanceInterceptor>(engine, "D1-R1"),
                                             OutboundEffect::llm("gpt-4o")));
  ASSERT_FALSE(checked.allowed());
  EXPECT_EQ(checked.error->to_string(), "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: no");
}

}  // namespace
}  // namespace verided::pellix::agents
