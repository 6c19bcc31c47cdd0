/*
 * Checks the interceptor that decides whether an outbound model, tool or memory effect may
 * proceed, is held or is denied. A decision combines the posture with the limits of a constraint
 * envelope. The asynchronous path also appends it to the audit ledger, and a failed append lowers
 * the posture and refuses the effect. The blocking path gives the same answer without writing. A
 * fixture wires chain, posture cell and posture state together, and its ledger can be made to fail
 * on demand.
 */
#include "governed_runtime/interceptor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../delegate/delegate_fixtures.hpp"
#include "observability/diag.hpp"

namespace verided::governed_runtime {
namespace {

using delegate::runtime::DelegatePostureState;
using delegate::runtime::PostureCell;
using delegate::testing::run;
using delegate::testing::SwitchableChain;
using pellix::executor::EffectKind;
using pellix::executor::OutboundEffect;
using pellix::executor::Verdict;
using P = PostureLevel;

// Kept in one place because both the verdict tests and the exact ledger record embed it. The dash
// is an escaped non-ASCII character and must match precisely.
constexpr std::string_view kFloorReason =
    "delegate at posture floor 'pseudo_agent' (L1) \u2014 every egress effect requires human approval";

// Denies shell:*, holds tool_call:pay, and rate-limits tool_call:x to 2 per 60 seconds.
std::shared_ptr<const vrix::constraints::ConstraintEnvelope> runtime_envelope() {
  auto env = std::make_shared<vrix::constraints::ConstraintEnvelope>();
  vrix::OperationalConstraints ops;
  // Operations are matched as effect kind, colon, action, so a tool called "shell" is looked up as
  // "tool_call:shell".
  ops.denied_operations = {"tool_call:shell"};
  ops.require_approval_for = {"tool_call:pay"};
  env->dimensions.operational = ops;
  vrix::TemporalConstraints temporal;
  temporal.rate_limits = {{"tool_call:x", 2, 60}};
  env->dimensions.temporal = temporal;
  return env;
}

// Everything one interceptor needs, joined on one chain. The members are initialised in the order
// declared, so the interceptor has to stay last: its initialiser uses the chain, the cell and the
// state.
struct Runtime {
  SwitchableChain chain;
  std::shared_ptr<PostureCell> delegate_cell;
  std::shared_ptr<DelegatePostureState> state;
  std::shared_ptr<GovernedRuntimeInterceptor> interceptor;

  // The same posture seeds both the delegate's cell and the posture state. They are separate
  // afterwards, which lets the tests move one without the other.
  explicit Runtime(P posture)
      : delegate_cell(std::make_shared<PostureCell>(posture)),
        state(std::make_shared<DelegatePostureState>(posture, chain.chain, core::Uuid::new_v4())),
        interceptor(std::make_shared<GovernedRuntimeInterceptor>(runtime_envelope(), delegate_cell, chain.chain,
                                                                  state)) {}

  // Drives the recording path to its end, so the ledger can be inspected as soon as this returns.
  Verdict decide(const OutboundEffect& effect) { return run(interceptor->adjudicate_async(effect)); }
  // Needs at least one entry, since taking the last element of an empty list is undefined.
  std::string last_record() { return delegate::testing::evidence_text(chain.ledger->entries().back()); }
};

// Folds a verdict into one comparable string: "proceed", or the short refusal code the loop is
// given.
std::string code(const Verdict& v) { return v.kind == Verdict::Kind::Allow ? "proceed" : v.reason; }

TEST(GovernedRuntimeInterceptor, VerdictsByPostureAndConstraints) {
  Runtime rt(P::Delegated);
  EXPECT_EQ(rt.interceptor->name(), "governed_egress_interceptor");
  // The expected verdict left as {} is the default-built one and stands for an effect that may
  // proceed.
  struct Case {
    P posture;
    EffectKind kind;
    std::string action;
    EgressVerdict expected;
  };
  using K = EgressVerdict::Kind;
  // A denial outranks the hold of the posture floor, so "shell" is denied even at PseudoAgent.
  // Blanks around an action do no harm, but an action made only of blanks, the ideographic space
  // included, names no operation and is denied.
  const std::vector<Case> cases{
      {P::Delegated, EffectKind::Llm, "gpt-x", {}},
      {P::Supervised, EffectKind::Tool, " web_search ", {}},
      {P::PseudoAgent, EffectKind::Llm, "gpt-x",
       {K::Held, std::string("egress llm_call:gpt-x: HELD on dimension 'posture' \u2014 ") + std::string(kFloorReason)}},
      {P::PseudoAgent, EffectKind::Tool, "shell",
       {K::Denied, "egress tool_call:shell: DENIED on dimension 'operational' \u2014 operation 'tool_call:shell' is "
                   "explicitly denied"}},
      {P::Delegated, EffectKind::Tool, "pay",
       {K::Held, "egress tool_call:pay: HELD on dimension 'operational' \u2014 operation 'tool_call:pay' requires "
                 "human approval"}},
      // Equal severity keeps the evaluator's dimension.
      {P::PseudoAgent, EffectKind::Tool, "pay",
       {K::Held, "egress tool_call:pay: HELD on dimension 'operational' \u2014 operation 'tool_call:pay' requires "
                 "human approval"}},
      {P::Delegated, EffectKind::Memory, "   ",
       {K::Denied, "unmapped egress effect kind=memory_write action='   ': no governable operation \u2014 fail-closed "
                   "Deny"}},
      {P::Delegated, EffectKind::Memory, "\u3000\n",
       {K::Denied, "unmapped egress effect kind=memory_write action='\u3000\n': no governable operation \u2014 "
                   "fail-closed Deny"}},
  };
  for (const Case& c : cases) {
    // The posture is passed in, so one interceptor serves all the rows whatever its own posture
    // is.
    EXPECT_EQ(rt.interceptor->egress_verdict(c.posture, c.kind, c.action), c.expected) << c.action;
  }
}

TEST(GovernedRuntimeInterceptor, ThePostureFloorHoldsAndIsAttested) {
  Runtime rt(P::PseudoAgent);
  EXPECT_EQ(code(rt.decide(OutboundEffect::llm("gpt-x"))), "EGRESS_HELD");
  // The whole record is compared as text, so the order of the keys matters. The reason withheld
  // from the returned code appears here in full.
  EXPECT_EQ(rt.last_record(),
            std::string(R"({"action":"gpt-x","audit_detail":"egress llm_call:gpt-x: HELD on dimension 'posture' )") +
                "\u2014 " + std::string(kFloorReason) +
                R"(","event":"delegate.egress.decision","posture":"pseudo_agent","verdict":"hold"})");
  const pellix::llm::ToolCallRequest shell{"c1", "shell", {}};
  EXPECT_EQ(code(rt.decide(OutboundEffect::tool(shell))), "EGRESS_DENIED");
  EXPECT_NE(rt.last_record().find("DENIED on dimension 'operational'"), std::string::npos);
  EXPECT_NE(rt.last_record().find(R"("verdict":"deny")"), std::string::npos);
}

TEST(GovernedRuntimeInterceptor, TargetsAndTheEffectivePosture) {
  Runtime rt(P::Delegated);
  // A tool effect without a tool call falls back to the target "tool". The allowed decision is
  // recorded too, with null as its detail.
  EXPECT_EQ(code(rt.decide(OutboundEffect{EffectKind::Tool, {}, nullptr, {}})), "proceed");
  EXPECT_EQ(rt.last_record(),
            R"({"action":"tool","audit_detail":null,"event":"delegate.egress.decision","posture":"delegated","verdict":"allow"})");
  EXPECT_EQ(code(rt.decide(OutboundEffect::memory("   "))), "EGRESS_DENIED");
  // The blank target is recorded untrimmed, so the record shows what was really asked for.
  EXPECT_NE(rt.last_record().find(R"("action":"   ")"), std::string::npos);

  // Only the delegate's cell is lowered; the effective posture follows it although the posture
  // state is still at Delegated.
  rt.delegate_cell->write(P::Supervised);
  EXPECT_EQ(rt.interceptor->effective_posture(), P::Supervised);
  rt.decide(OutboundEffect::llm("m"));
  EXPECT_NE(rt.last_record().find(R"("posture":"supervised")"), std::string::npos);
  // A poisoned cell cannot give a usable posture and is treated as the floor, so the next effect
  // is held instead of passing at the last known level.
  rt.delegate_cell->poison();
  EXPECT_EQ(rt.interceptor->effective_posture(), P::PseudoAgent);
  EXPECT_EQ(code(rt.decide(OutboundEffect::llm("m"))), "EGRESS_HELD");
}

TEST(GovernedRuntimeInterceptor, RateLimitsCountAcrossEffects) {
  Runtime rt(P::Delegated);
  const pellix::llm::ToolCallRequest x{"c", "x", {}};
  // The limit is two per 60 seconds: the first two calls proceed and are counted, and the third is
  // denied on the temporal dimension.
  EXPECT_EQ(code(rt.decide(OutboundEffect::tool(x))), "proceed");
  EXPECT_EQ(code(rt.decide(OutboundEffect::tool(x))), "proceed");
  EXPECT_EQ(code(rt.decide(OutboundEffect::tool(x))), "EGRESS_DENIED");
  EXPECT_NE(rt.last_record().find("egress tool_call:x: DENIED on dimension 'temporal'"), std::string::npos)
      << rt.last_record();
}

TEST(GovernedRuntimeInterceptor, AnUnattestedDecisionDowngradesAndRefuses) {
  Runtime rt(P::Delegated);
  // Only the decision append fails; the downgrade's own append goes through.
  rt.chain.ledger->fail_next = 1;
  // The effect itself was acceptable. It is refused because its decision could not be recorded,
  // and the posture state falls to the floor as well.
  Verdict refused = rt.decide(OutboundEffect::llm("gpt-x"));
  EXPECT_EQ(code(refused), "EGRESS_DENIED");
  EXPECT_EQ(rt.state->posture(), P::PseudoAgent);
  EXPECT_EQ(rt.interceptor->own_posture()->read(), P::PseudoAgent);
  // The downgrade touches the interceptor's own cell and leaves the delegate's cell at Delegated.
  EXPECT_EQ(rt.delegate_cell->read(), P::Delegated);
  // The failed decision left nothing behind, so the single entry is the downgrade record.
  ASSERT_EQ(rt.chain.ledger->size(), 1u);
  EXPECT_NE(rt.last_record().find(R"("event":"delegate.posture.downgraded","from":"delegated")"), std::string::npos)
      << rt.last_record();

  // The ledger works again, yet the effect is held: the lowered cell is the tighter of the two and
  // decides.
  EXPECT_EQ(code(rt.decide(OutboundEffect::llm("gpt-x"))), "EGRESS_HELD");
  EXPECT_NE(rt.last_record().find(R"("posture":"pseudo_agent")"), std::string::npos);
}

TEST(GovernedRuntimeInterceptor, TheDowngradeRecordIsAppendedWhenTheChainRecovers) {
  SwitchableChain chain;
  auto cell = std::make_shared<PostureCell>(P::SharedPlanning);
  auto state = std::make_shared<DelegatePostureState>(P::SharedPlanning, chain.chain, core::Uuid::new_v4());
  // Calls the downgrade directly, without an interceptor, with an audit failure as its trigger.
  auto outcome = run(state->downgrade(delegate::runtime::DowngradeTrigger{
      delegate::runtime::DowngradeTrigger::AuditFailure{vrix::VrixError(vrix::errors::LedgerError{"full"})}}));
  EXPECT_EQ(outcome.from, P::SharedPlanning);
  EXPECT_EQ(outcome.posture, P::PseudoAgent);
  // No attestation error means that the downgrade's own append went through.
  EXPECT_FALSE(outcome.attestation_error.has_value());
  const auto entries = chain.ledger->entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string cause = "posture auto-downgrade: audit failure -- " +
                            vrix::VrixError(vrix::errors::LedgerError{"full"}).message();
  EXPECT_EQ(delegate::testing::evidence_text(entries[0]),
            R"({"cause":")" + cause + R"(","delegate_id":")" + state->delegate_id().to_string() +
                R"(","event":"delegate.posture.downgraded","from":"shared_planning","to":"pseudo_agent","trigger":"audit_failure"})");
}

TEST(GovernedRuntimeInterceptor, BothAppendsFailingIsLoggedAndStaysDenied) {
  // Installed before the failure is provoked, so that the error event is captured.
  auto capture = observability::CaptureSink::install(observability::Level::Error);
  Runtime rt(P::Delegated);
  rt.chain.ledger->fail_appends = true;
  EXPECT_EQ(code(rt.decide(OutboundEffect::llm("gpt-x"))), "EGRESS_DENIED");
  // Two appends were tried and refused: the decision first, then the record of the downgrade it
  // caused.
  EXPECT_EQ(rt.chain.ledger->appends_refused.load(), 2);
  // The posture drops even though no record of it could be written.
  EXPECT_EQ(rt.state->posture(), P::PseudoAgent);
  const auto logged = capture->events_for(kEgressLogTarget);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].message.starts_with("governed egress posture downgrade APPLIED to the Pseudo floor"));
  ASSERT_NE(logged[0].field("error"), nullptr);
  EXPECT_EQ(*logged[0].field("error"), vrix::VrixError(vrix::errors::LedgerError{"disk quota reached"}).message());
  capture->uninstall();
  // A recovered ledger does not restore the posture, so the answer changes from denied to held and
  // not to proceed.
  rt.chain.ledger->fail_appends = false;
  EXPECT_EQ(code(rt.decide(OutboundEffect::llm("gpt-x"))), "EGRESS_HELD");
}

TEST(GovernedRuntimeInterceptor, TheBlockingDecisionMatchesAndWritesNothing) {
  Runtime rt(P::Delegated);
  const pellix::llm::ToolCallRequest shell{"c1", "shell", {}};
  const pellix::llm::ToolCallRequest pay{"c2", "pay", {}};
  // Covers one allowed effect, one denied by the envelope, one held for approval and one with a
  // blank target. None of them is rate-limited, so asking repeatedly cannot change the answer.
  for (const OutboundEffect& effect : {OutboundEffect::llm("m"), OutboundEffect::tool(shell), OutboundEffect::tool(pay),
                                      OutboundEffect::memory(" ")}) {
    const std::string blocking = code(rt.interceptor->adjudicate(effect));
    const std::size_t before = rt.chain.ledger->size();
    // Appends are made to fail only around the blocking call. An attempted write would lower the
    // posture and change the later answers.
    rt.chain.ledger->fail_appends = true;
    EXPECT_EQ(code(rt.interceptor->adjudicate(effect)), blocking);
    rt.chain.ledger->fail_appends = false;
    EXPECT_EQ(rt.chain.ledger->size(), before);
    EXPECT_EQ(code(rt.decide(effect)), blocking);
    // The recording path gives the same code and adds exactly one entry.
    EXPECT_EQ(rt.chain.ledger->size(), before + 1);
  }
  // Still at the starting level, so none of the blocking calls tripped the downgrade.
  EXPECT_EQ(rt.state->posture(), P::Delegated);
}

TEST(GovernedRuntimeInterceptor, TheLoopSeesOnlyTheRefusalCode) {
  Runtime rt(P::PseudoAgent);
  pellix::executor::InterceptorHandle handle = rt.interceptor;
  // Goes through the check the executor's loop uses, to see the refusal as the loop receives it.
  auto outcome = run(pellix::executor::outbound_effect::check_async(handle, OutboundEffect::llm("gpt-x")));
  ASSERT_EQ(outcome.kind, pellix::executor::CheckOutcome::Kind::Refused);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->kind(), pellix::llm::AgentError::Kind::HookBlocked);
  const std::string shown = outcome.error->to_string();
  EXPECT_NE(shown.find("EGRESS_HELD"), std::string::npos) << shown;
  // The detailed reason stays out of the error shown to the loop; only the code passes through.
  EXPECT_EQ(shown.find("posture floor"), std::string::npos) << shown;
}

// Six threads with 40 effects each must give 240 allowed verdicts and 240 records. A lost or
// doubled append would show in the ledger size, a broken link in the integrity check.
TEST(GovernedRuntimeInterceptor, ConcurrentEffectsEachLeaveOneLinkedRecord) {
  Runtime rt(P::Delegated);
  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  // Atomic because all the worker threads increment it.
  std::atomic<int> proceeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (rt.decide(OutboundEffect::llm("gpt-x")).kind == Verdict::Kind::Allow) ++proceeded;
      }
    });
  }
  // The counts and the ledger are read only after the threads have finished, so the numbers are
  // final.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(proceeded.load(), kThreads * kEach);
  EXPECT_EQ(rt.chain.ledger->size(), static_cast<std::size_t>(kThreads * kEach));
  auto integrity = rt.chain.ledger->verify_integrity();
  ASSERT_TRUE(integrity.has_value()) << integrity.error().message();
  EXPECT_EQ(integrity->status, vrix::LedgerIntegrity::Status::Verified);
}

}  // namespace
}  // namespace verided::governed_runtime
