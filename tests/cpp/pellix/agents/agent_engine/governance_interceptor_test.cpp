// The governance interceptor: the action text of each effect, the order of its checks
// (verdict, breaker, rate limit) with their fail-closed objections, what reaches the rate
// limiter, the flagged warning and its fixed name; and, over a real engine, the role's rate
// window and circuit breaker as its envelope sets them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "support/event_capture.hpp"
#include "support/manual_clock.hpp"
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
  // The brace-built effects carry no target, which makes the action fall back to the kind's short
  // name: a Tool effect without a target reads "tool_call:tool", while the search call reads
  // "tool_call:search".
  const std::vector<Case> cases = {
      {OutboundEffect::llm("gpt-4o"), "llm_call:gpt-4o"},
      {{executor::EffectKind::Llm, std::nullopt, nullptr, std::nullopt}, "llm_call:llm"},
      {OutboundEffect::tool(search), "tool_call:search"},
      {{executor::EffectKind::Tool, std::nullopt, nullptr, std::nullopt}, "tool_call:tool"},
      {OutboundEffect::memory("notes"), "memory_write:notes"},
      {{executor::EffectKind::Memory, std::nullopt, nullptr, std::nullopt}, "memory_write:memory"},
  };
  for (const auto& c : cases) {
    // A fresh engine for each case keeps verified() down to the one entry that the case produced.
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
    // Empty when the verdict or the breaker objected, since the limiter is then not reached;
    // otherwise one entry, whose flag is true if the limiter refused or failed.
    std::vector<Recorded> recorded;
  };
  const governance::Verdict approved{GradientZone::AutoApproved, "fine"};
  const std::string action = "llm_call:gpt-4o";
  // In the "breaker" row the limiter would refuse too, with the text "ignored". Getting the
  // breaker's reason and no record proves that the breaker is asked first and ends the checks.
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
    // The whole list is compared, so a row that expects nothing also fails on a stray record.
    EXPECT_EQ(engine->recorded(), c.recorded) << c.label;
  }
}

TEST(GovernanceInterceptorChecks, AFlaggedVerdictWarnsExactlyOnce) {
  // The capture has to exist before the interceptor runs, or the warning would be emitted with
  // nobody listening.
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
  // The value depends on the effect's kind, so the number that reaches the engine also shows that
  // the provider was given the effect itself: a memory write must arrive as 0.1, not 0.9.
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
  // Contexts are kept in call order: index 0 is the interceptor with a provider, index 1 the one
  // without, which passes an empty map.
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0], (std::map<std::string, double>{{"risk", 0.1}}));
  EXPECT_TRUE(contexts[1].empty());
}

// A real engine over one role, D1-R1, whose stored envelope the test replaces; the engine
// reads the manual clock.
struct RealEngine {
  RealEngine() {
    governance::RoleConfig cto;
    cto.id = "cto";
    cto.name = "CTO";
    governance::DepartmentConfig eng{"eng", "Engineering", "cto", {}, {cto}, {}};
    engine = *governance::GovernanceEngine::build(governance::OrgDefinition{"acme", "Acme", {eng}});
    // The clock is set before the first question, so the rate window and the cooldown both run on
    // time that the test advances by hand.
    engine->set_clock(clock.wall());
  }
  // One llm_call:gpt-4o per hour; a breaker that trips at the first refusal and cools down
  // in 10 s; optionally the action denied outright.
  void store(bool deny_the_model) {
    governance::RoleEnvelope e;
    e.role_address = *governance::Address::parse("D1-R1");
    vrix::TemporalConstraints temporal;
    temporal.rate_limits = {vrix::RateLimit{"llm_call:gpt-4o", 1, 3600}};
    // The breaker needs these three settings together; a threshold on its own makes it refuse
    // every call, as AnUnusableBreakerSettingRefusesEveryCall shows.
    temporal.circuit_failure_threshold = 1;
    temporal.circuit_window_seconds = 60;
    temporal.circuit_cooldown_seconds = 10;
    e.envelope.dimensions.temporal = std::move(temporal);
    if (deny_the_model) {
      vrix::OperationalConstraints operational;
      operational.denied_operations = {"llm_call:gpt-4o"};
      e.envelope.dimensions.operational = std::move(operational);
    }
    // A failed ASSERT returns from store() only, not from the test that called it, and so would
    // skip the invalidation below.
    ASSERT_TRUE(engine->stores().envelopes->put_role_envelope(e));
    // One test stores two envelopes in turn. Without this step an envelope resolved earlier could
    // go on answering after its replacement is stored.
    engine->envelope_cache().invalidate_all();
  }
  // Each question builds a new interceptor, so whatever carries over between calls, the rate
  // window and the breaker's state, lives in the engine.
  Verdict ask() { return GovernanceInterceptor(engine, "D1-R1").adjudicate(OutboundEffect::llm("gpt-4o")); }

  // Declared before the engine, so it is destroyed after this struct lets go of the engine that
  // reads it.
  verided::testing::ManualClock clock;
  std::shared_ptr<governance::GovernanceEngine> engine;
};

// The opening words appear twice because the interceptor puts its own prefix before the engine's
// reason, which begins the same way.
constexpr const char* kOverTheLimit =
    "rate limit exceeded \u2014 rate limit exceeded for operation 'llm_call:gpt-4o': 1 invocations in the last 3600 "
    "seconds meets or exceeds max_count 1";
constexpr const char* kHolding =
    "circuit breaker holding (fail-closed) \u2014 circuit breaker OPEN \u2014 holding through the 10.000s cooldown "
    "before admitting a probe";

TEST(GovernanceInterceptorEnforcement, TheRoleWindowAdmitsOneCallPerHourAndItsRefusalTripsTheBreaker) {
  RealEngine real;
  real.store(false);
  const auto expect = [&](const char* label, const std::optional<std::string>& objection) {
    const Verdict answer = real.ask();
    if (objection) {
      EXPECT_EQ(answer.kind, Verdict::Kind::Refuse) << label;
      EXPECT_EQ(answer.reason, *objection) << label;
    } else {
      EXPECT_EQ(answer.kind, Verdict::Kind::Allow) << label << ": " << answer.reason;
    }
  };
  // At 0 s the window is empty; this call is admitted and takes its only place.
  expect("first call", std::nullopt);
  real.clock.advance(std::chrono::seconds(1));
  // At 1 s the window holds one call and the maximum is one, so the limiter refuses. That refusal
  // counts as a failure, and with a threshold of 1 it opens the breaker.
  expect("second call inside the hour", kOverTheLimit);
  real.clock.advance(std::chrono::seconds(1));
  // At 2 s the window is still full, but the reason is now the breaker's because it is checked
  // before the limiter.
  expect("tripped", kHolding);
  real.clock.advance(std::chrono::milliseconds(8'999));  // the trip was at 1 s: 10 s after it less 1 ms
  expect("a moment before the reset", kHolding);
  // The probe after the cooldown meets the window again, which still holds the first call:
  // the refusal re-opens the breaker.
  real.clock.advance(std::chrono::milliseconds(1));
  // At 11 s, exactly 10 s after the trip, the breaker lets one probe through to the limiter, so
  // the reason changes back to the window's.
  expect("probe inside the hour", kOverTheLimit);
  // No time has passed since the probe. Its refusal alone started a new cooldown.
  expect("re-opened", kHolding);
  // An hour on, the window has room: the next probe passes and closes the breaker.
  real.clock.advance(std::chrono::hours(1));
  // At 3611 s the first call, made at 0 s, is older than the 3600 s window, and the cooldown
  // restarted at 11 s is long over.
  expect("probe after the hour", std::nullopt);
  EXPECT_EQ(real.engine->circuit_breaker().state_of("D1-R1", "llm_call:gpt-4o"),
            governance::CircuitBreaker::State::Closed);
}

TEST(GovernanceInterceptorEnforcement, ABlockedVerdictTakesNoPlaceInTheWindowAndLeavesTheBreakerAlone) {
  RealEngine real;
  real.store(true);
  // One counted failure would trip a breaker with a threshold of 1, so three refusals that leave
  // no trace show that blocked verdicts are not counted at all.
  for (int i = 0; i < 3; ++i) {
    const Verdict answer = real.ask();
    EXPECT_EQ(answer.kind, Verdict::Kind::Refuse);
    EXPECT_NE(answer.reason.find("in denied_operations"), std::string::npos) << answer.reason;
  }
  // An empty optional means that the breaker holds no entry for this role and action, which is
  // stricter than finding it Closed.
  EXPECT_EQ(real.engine->circuit_breaker().state_of("D1-R1", "llm_call:gpt-4o"), std::nullopt);
  // The same limits without the denial keep the window, which the refused attempts never entered.
  real.store(false);
  // The window has a single place. Had any of the three blocked attempts taken it, this call would
  // be refused; instead it is admitted, and the next one finds the window full.
  EXPECT_EQ(real.ask().kind, Verdict::Kind::Allow);
  EXPECT_EQ(real.ask().reason, kOverTheLimit);
}

TEST(GovernanceInterceptorEnforcement, AnUnusableBreakerSettingRefusesEveryCall) {
  RealEngine real;
  // Built by hand because store() sets all the breaker's fields, and this test needs the threshold
  // alone.
  governance::RoleEnvelope e;
  e.role_address = *governance::Address::parse("D1-R1");
  vrix::TemporalConstraints temporal;
  temporal.circuit_failure_threshold = 3;  // without its window and cooldown
  e.envelope.dimensions.temporal = std::move(temporal);
  ASSERT_TRUE(real.engine->stores().envelopes->put_role_envelope(e));
  const Verdict answer = real.ask();
  EXPECT_EQ(answer.kind, Verdict::Kind::Refuse);
  // A setting that cannot be resolved is reported as a hold, so it carries the same prefix as an
  // open breaker. Only the start is compared, leaving the detail after it free.
  EXPECT_TRUE(answer.reason.starts_with("circuit breaker holding (fail-closed) \u2014 circuit-breaker config/resolution "
                                        "failed (fail-closed)"))
      << answer.reason;
}

TEST(GovernanceInterceptorIdentity, TheNameAndTheAsynchronousFormAreTheSameForEveryRole) {
  auto engine = std::make_shared<FakeGovernanceEngine>();
  engine->verdict = governance::Verdict{GradientZone::Blocked, "no"};
  const GovernanceInterceptor a(engine, "D1-R1");
  const GovernanceInterceptor b(engine, "D2-T1-R3");
  EXPECT_EQ(a.name(), "governance_interceptor");
  EXPECT_EQ(b.name(), "governance_interceptor");
  // An engine with no stored envelope keeps no breaker and no window for the role.
  class BareEngine final : public governance::GovernanceEngine {
   public:
    // There is no organisation behind this engine, and only the verdict is overridden, so the
    // breaker and rate-limit answers are the base class's own.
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
  // The asynchronous form turns a refusal into an error: the effect's kind and target are put
  // before the interceptor's reason, here just "no".
  EXPECT_EQ(checked.error->to_string(), "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: no");
}

}  // namespace
}  // namespace verided::pellix::agents
