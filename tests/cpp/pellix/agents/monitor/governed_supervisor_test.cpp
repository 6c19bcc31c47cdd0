// The governed supervisor: construction defaults, per-run preparation, the result and the
// snapshot, and runs whose payload reduces the monitor's outcome; a second run governs every
// node like the first and starts from a reset budget; runs of one supervisor take turns; an
// outbound pair (an engine and a role address) gates the run's planning calls.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "governance/engine.hpp"
#include "monitor_fixtures.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;
using monitor_testing::composition;
using monitor_testing::decomposition;
using monitor_testing::fails;
using monitor_testing::output;
using monitor_testing::ScriptedExecutor;
using monitor_testing::ScriptedLlm;
using monitor_testing::typed;

// A dollar amount becomes whole microdollars, rounded to nearest. Input that has no valid uint64
// value ends as a zero allocation instead of wrapping.
TEST(GovernedSupervisor, ConstructionConvertsTheBudgetAndTakesTheDefaults) {
  const GovernedSupervisor supervisor("m", 10.0);
  EXPECT_EQ(supervisor.config().model, "m");
  EXPECT_EQ(supervisor.config().max_agents, 50u);
  EXPECT_EQ(supervisor.config().max_recovery_cycles, 3u);
  EXPECT_EQ(supervisor.config().clearance, ClearanceLevel::Restricted);
  EXPECT_EQ(supervisor.components().lifecycle->max_agents(), 50u);
  // Compares pointers, not contents: the cascade has to work on the very lifecycle object the
  // supervisor exposes, or the two would track different agents.
  EXPECT_EQ(supervisor.components().cascade->lifecycle(), supervisor.components().lifecycle);
  EXPECT_EQ(supervisor.components().dereliction->config().heartbeat_timeout, std::chrono::seconds(60));
  // 0.0000005 dollars is half a microdollar and rounds up to 1. 2e13 dollars would be 2e19
  // microdollars, above the uint64 maximum of about 1.8e19, so it yields 0, as do negative, NaN
  // and infinite amounts.
  const std::vector<std::pair<double, std::uint64_t>> budgets = {
      {10.0, 10'000'000}, {12.5, 12'500'000}, {0.0000005, 1}, {-1.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0}, {2e13, 0}};
  for (const auto& [dollars, micro] : budgets) {
    EXPECT_EQ(GovernedSupervisor("m", dollars).components().budget->total_allocated(), micro) << dollars;
  }
  // A zero allocation counts as already spent, not as unlimited.
  EXPECT_TRUE(GovernedSupervisor("m", -1.0).components().budget->is_exhausted());
}

TEST(GovernedSupervisor, EachContextHasItsOwnRootAgentAtTheConfiguredClearance) {
  GovernedSupervisor supervisor("m", 1.0);
  // The setters chain and also reach components built by the constructor: the lifecycle reports
  // the new limit of 7 below.
  supervisor.set_clearance(ClearanceLevel::Secret).set_max_agents(7).set_max_recovery_cycles(1);
  // Each call registers a new root agent in the clearance enforcer that the contexts share, which
  // is why both ids can be looked up there afterwards.
  const auto a = supervisor.governance_context();
  const auto b = supervisor.governance_context();
  EXPECT_NE(a.root_agent_id, b.root_agent_id);
  for (const auto& context : {a, b}) {
    EXPECT_EQ(supervisor.components().clearance->get_clearance(context.root_agent_id), ClearanceLevel::Secret);
    EXPECT_EQ(context.role_address, "D1-R1");
    EXPECT_EQ(context.hold_timeout, std::chrono::seconds(300));
    // The key policy's default level stays Restricted even though the agents were raised to
    // Secret; the two levels are set separately.
    EXPECT_EQ(context.key_policy->default_level(), ClearanceLevel::Restricted);
    // Contexts write to the supervisor's own audit trail, whereas the hooks further down get a
    // transport of their own.
    EXPECT_EQ(context.components.audit, supervisor.components().audit);
    EXPECT_EQ(context.node_entry_hook, nullptr);
  }
  EXPECT_EQ(supervisor.components().lifecycle->max_agents(), 7u);
  const auto hooks = supervisor.governance_hooks();
  EXPECT_NE(hooks.components.transport, supervisor.components().transport);  // a new empty outbox
  EXPECT_EQ(hooks.agent_clearance, ClearanceLevel::Secret);
}

TEST(GovernedSupervisor, AFreshResultAndSnapshotReportNothingYet) {
  const GovernedSupervisor funded("m", 10.0);
  const auto result = funded.build_result(Json("x"));
  EXPECT_EQ(result.output, Json("x"));
  EXPECT_EQ(result.audit_record_count, 0u);
  EXPECT_EQ(result.cascade_event_count, 0u);
  EXPECT_EQ(result.budget_remaining_pct, 100.0);
  EXPECT_EQ(result.agents_spawned, 0u);
  EXPECT_EQ(result.dereliction_warning_count, 0u);
  EXPECT_EQ(result.bypass_approvals, 0u);
  // With nothing allocated the remaining share is defined as 0.0, so the zero denominator produces
  // neither NaN nor a full 100.
  EXPECT_EQ(GovernedSupervisor("m", 0.0).build_result(Json()).budget_remaining_pct, 0.0);
  // Compared as one value, so a change in any compared field of an unused supervisor's snapshot
  // fails here.
  EXPECT_EQ(funded.governance_snapshot(), (GovernanceSnapshot{100.0, 0, 0.0, 0, 0, 0, 0, 0}));
}

// One node's scripted answer and the exact JSON text the run must then return as its output.
struct PayloadCase {
  const char* name;
  std::vector<ScriptedExecutor::Answer> answers;
  std::string payload;
};

TEST(GovernedSupervisor, TheRunsPayloadReducesTheOutcome) {
  // The failed case reports the exhausted recovery limit, not the node's own "boom". In the held
  // case the receipt claims a final answer but is bound to a fresh random id, so it cannot match
  // the execution's binding; the run stops as held instead of trusting the answer.
  const std::vector<PayloadCase> cases = {
      {"completed", {output(Json(1))}, R"({"node-0":1})"},
      {"failed", {fails("boom")},
       R"({"error":"max recovery cycles (0) exceeded for node 'node-0'","outcome":{"reason":"max recovery cycles (0) exceeded for node 'node-0'","status":"failed"},"recovery_cycles":0,"success":false})"},
      {"held", {typed(core::Uuid::new_v4(), ExecutionOutcome::Status::FinalAnswer, "x", ExecutionEffect::NotStarted)},
       R"({"error":"typed execution did not authorize continuation","outcome":{"reason":{"code":"execution_unresolved","node_id":"node-0","reason":"receipt_binding_mismatch"},"status":"held"},"recovery_cycles":0,"success":false})"},
  };
  for (const auto& c : cases) {
    // A new supervisor for each case, because the spawn count accumulates over a supervisor's runs
    // and is expected to be 1 here.
    GovernedSupervisor supervisor("m", 10.0);
    // With no recovery cycles the first failure is final, so the two planning replies below are
    // enough and no diagnosis reply is scripted.
    supervisor.set_max_recovery_cycles(0);
    ScriptedLlm llm({decomposition({"a"}), composition()});
    ScriptedExecutor executor(c.answers);
    auto result = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
    // Failed and held runs still return a value: the outcome is told by the payload's status, not
    // by the error side of the result.
    ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(result->output.dump(), c.payload) << c.name;
    EXPECT_EQ(result->agents_spawned, 1u) << c.name;
    EXPECT_EQ(result->dereliction_warning_count, 0u) << c.name;
  }
}

TEST(GovernedSupervisor, ALoopErrorIsTheRunsError) {
  const GovernedSupervisor supervisor("m", 10.0);
  ScriptedLlm llm;
  ScriptedExecutor executor({output(Json(1))});
  // A blank objective counts as empty. Unlike a failing node, this comes back as the run's error,
  // with no payload to read.
  auto result = run_task(supervisor.run(llm.client, " ", {}, executor.executor()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), executor::OrchestrationError::configuration("objective cannot be empty").to_string());
}

TEST(GovernedSupervisor, ASecondRunStartsFromAResetBudgetAndGovernsEveryNode) {
  GovernedSupervisor supervisor("m", 10.0);
  supervisor.set_max_recovery_cycles(0);
  // Each run takes one decomposition and one composition, in that order. The "[0]" marks the first
  // node as optional, so its failure leaves the run successful with only node-1 in the output.
  ScriptedLlm llm({decomposition({"a", "b"}), composition("[0]"), decomposition({"a", "b"}), composition("[0]")});
  // The optional first node fails (booking 1,000 microdollars) and is skipped; the second completes.
  ScriptedExecutor executor({fails("flaky"), output(Json(2)), fails("flaky"), output(Json(2))});
  auto first = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->output.dump(), R"({"node-1":2})");
  // 1,000 of 10,000,000 microdollars is 0.01 percent, leaving 99.99.
  EXPECT_EQ(first->budget_remaining_pct, 99.99);
  // Kept for the second run, whose count includes these records: the audit trail is not cleared
  // between runs, unlike the budget.
  const auto audits_after_first = first->audit_record_count;

  auto second = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->output.dump(), R"({"node-1":2})");
  EXPECT_EQ(second->budget_remaining_pct, 99.99);  // reset first, then the same single booking
  EXPECT_EQ(second->agents_spawned, 4u);           // every node of both runs had its agent
  EXPECT_EQ(second->audit_record_count, 2 * audits_after_first);
  // The reset restores the original allocation; it does not add a second one on top.
  EXPECT_EQ(supervisor.components().budget->total_allocated(), 10'000'000u);
  // The log holds only the second run's bookings: two shares and one consumption.
  EXPECT_EQ(supervisor.components().budget->events().size(), 3u);
}

// Two threads start a run on one supervisor. If the runs overlapped, the budget reset of one could
// wipe the booking of the other, and the node log would interleave.
TEST(GovernedSupervisor, ConcurrentRunsTakeTurnsSoNoneErasesAnothersSpending) {
  GovernedSupervisor supervisor("m", 10.0);
  supervisor.set_max_recovery_cycles(0);
  // Both runs share one script: each takes a decomposition and a composition in turn.
  ScriptedLlm llm({decomposition({"a", "b"}), composition("[0]"), decomposition({"a", "b"}), composition("[0]")});
  std::mutex mu;
  std::vector<std::string> log;
  int node_calls = 0;
  // Serves as the answer for all four node calls. The counter, not the node id, decides the
  // outcome: calls 0 and 2 fail, calls 1 and 3 return 2, which fits the optional first nodes only
  // while the runs take turns.
  auto logged = [&](const NodeExecutionRequest& r) -> NodeExecutorResult {
    int call = 0;
    {
      // The lock covers just the log entry and the counter. Holding it through the sleep would
      // itself serialise the nodes and hide an overlap.
      std::lock_guard lock(mu);
      call = node_calls++;
      log.push_back("enter " + r.node_id);
    }
    // Keeps the node open long enough for the other thread to enter, if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(mu);
      log.push_back("leave " + r.node_id);
    }
    // The optional first node of each run fails, booking 1,000 microdollars.
    if (call % 2 == 0) return NodeErrorText{"flaky"};
    return Json(2);
  };
  // A single answer is enough, since the script repeats its last one.
  ScriptedExecutor executor({logged});
  std::vector<Result<SupervisorResult, executor::OrchestrationError>> results;
  std::mutex results_mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      // Each thread drives its own run to the end. The lock on the results is taken only
      // afterwards, so it does not order the runs.
      auto r = async::testing::run_task_alone(supervisor.run(llm.client, "ship it", {}, executor.executor()));
      std::lock_guard lock(results_mu);
      results.push_back(std::move(r));
    });
  }
  // The threads use locals by reference, so both must finish before the results and the log are
  // read without a lock.
  for (auto& t : threads) t.join();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->output.dump(), R"({"node-1":2})");
    // Each run saw only its own booking after its reset.
    EXPECT_EQ(r->budget_remaining_pct, 99.99);
  }
  // Both runs use the same node names, so the expected log is one sequence twice, whichever thread
  // went first. Overlapping runs could show two "enter node-0" entries in a row.
  const std::vector<std::string> in_turn = {"enter node-0", "leave node-0", "enter node-1", "leave node-1",
                                            "enter node-0", "leave node-0", "enter node-1", "leave node-1"};
  EXPECT_EQ(log, in_turn);
}

// Answers every verdict with one zone.
class FixedZoneEngine final : public ::verided::governance::GovernanceEngine {
 public:
  // The base class needs a compiled organisation, but the verdict below does not consult it, so
  // one holding just a single string will do.
  explicit FixedZoneEngine(::verided::governance::GradientZone zone)
      : GovernanceEngine(std::make_shared<const ::verided::governance::CompiledOrganisation>(
            ::verided::governance::CompiledOrganisation{"org"})),
        zone_(zone) {}

  // Only the role is looked at, and it is recorded before the verdict is returned, so blocked
  // calls are counted too.
  Result<::verided::governance::Verdict, ::verided::governance::GovernanceError> verify_action(
      std::string_view role, std::string_view, const std::map<std::string, double>&, std::optional<double>,
      std::optional<std::string_view>) override {
    std::lock_guard lock(mu_);
    roles_.emplace_back(role);
    return ::verided::governance::Verdict{zone_, "set by the test"};
  }
  // Returns a copy made under the lock, so the caller can iterate while further verdicts are
  // recorded.
  std::vector<std::string> roles() const {
    std::lock_guard lock(mu_);
    return roles_;
  }

 private:
  ::verided::governance::GradientZone zone_;
  // Mutable so that the const roles() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> roles_;
};

// Must stay equal to the text the supervisor logs. If the two drifted apart, the test that expects
// warnings would fail, but the one that expects none would still pass.
constexpr std::string_view kUngovernedRun =
    "governed supervisor run without outbound governance: orchestration LLM calls are not gated";

// The warning belongs to the run, not to the supervisor: two runs give two records, with no
// suppression after the first.
TEST(GovernedSupervisor, EveryRunWithoutAGateWarns) {
  testing::DiagCapture diag;
  const GovernedSupervisor supervisor("m", 10.0);
  // The scripted client starts with a null interceptor, which is what makes these runs ungated.
  ScriptedLlm llm({decomposition({"a"}), composition(), decomposition({"a"}), composition()});
  ScriptedExecutor executor({output(Json(1))});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run_task(supervisor.run(llm.client, "ship it", {}, executor.executor())));
  const auto warned = diag.with_message(kUngovernedRun);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].level, observability::Level::Warn);
}

TEST(GovernedSupervisor, TheOutboundPairGatesEveryPlanningCallOfARun) {
  using Zone = ::verided::governance::GradientZone;
  // The same plan runs under both zones, so the verdict alone decides whether the node is reached.
  for (const auto zone : {Zone::AutoApproved, Zone::Blocked}) {
    SCOPED_TRACE(static_cast<int>(zone));
    testing::DiagCapture diag;
    const GovernedSupervisor supervisor("m", 10.0);
    auto engine = std::make_shared<FixedZoneEngine>(zone);
    ScriptedLlm llm({decomposition({"a"}), composition()});
    // The gate is attached to the client before the run starts. The address given here is the role
    // the engine must see on each call.
    llm.client.interceptor = std::make_shared<const GovernanceInterceptor>(engine, "D1-R1");
    ScriptedExecutor executor({output(Json(1))});
    auto result = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
    // Without this check the loop over the roles would pass even if the engine had not been asked
    // at all.
    ASSERT_FALSE(engine->roles().empty());
    for (const auto& role : engine->roles()) EXPECT_EQ(role, "D1-R1");
    if (zone == Zone::AutoApproved) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_TRUE(diag.with_message(kUngovernedRun).empty());
      EXPECT_EQ(result->output.dump(), R"({"node-0":1})");
    } else {
      ASSERT_FALSE(result);
      // The verdict's reason travels into the run's error text, so a caller can see why planning
      // stopped.
      EXPECT_NE(result.error().to_string().find("blocked by governance: set by the test"), std::string::npos);
      // The block falls on planning, before a node is executed, so the executor has received
      // nothing.
      EXPECT_TRUE(executor.requests().empty());
    }
  }
}

}  // namespace
}  // namespace verided::pellix::agents
