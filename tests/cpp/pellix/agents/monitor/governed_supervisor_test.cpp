// The governed supervisor: construction defaults, per-run preparation, the result and the
// snapshot, and runs whose payload reduces the monitor's outcome; a second run governs every
// node like the first and starts from a reset budget.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "monitor_fixtures.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"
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

TEST(GovernedSupervisor, ConstructionConvertsTheBudgetAndTakesTheDefaults) {
  const GovernedSupervisor supervisor("m", 10.0);
  EXPECT_EQ(supervisor.config().model, "m");
  EXPECT_EQ(supervisor.config().max_agents, 50u);
  EXPECT_EQ(supervisor.config().max_recovery_cycles, 3u);
  EXPECT_EQ(supervisor.config().clearance, ClearanceLevel::Restricted);
  EXPECT_EQ(supervisor.components().lifecycle->max_agents(), 50u);
  EXPECT_EQ(supervisor.components().cascade->lifecycle(), supervisor.components().lifecycle);
  EXPECT_EQ(supervisor.components().dereliction->config().heartbeat_timeout, std::chrono::seconds(60));
  const std::vector<std::pair<double, std::uint64_t>> budgets = {
      {10.0, 10'000'000}, {12.5, 12'500'000}, {0.0000005, 1}, {-1.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0}, {2e13, 0}};
  for (const auto& [dollars, micro] : budgets) {
    EXPECT_EQ(GovernedSupervisor("m", dollars).components().budget->total_allocated(), micro) << dollars;
  }
  EXPECT_TRUE(GovernedSupervisor("m", -1.0).components().budget->is_exhausted());
}

TEST(GovernedSupervisor, EachContextHasItsOwnRootAgentAtTheConfiguredClearance) {
  GovernedSupervisor supervisor("m", 1.0);
  supervisor.set_clearance(ClearanceLevel::Secret).set_max_agents(7).set_max_recovery_cycles(1);
  const auto a = supervisor.governance_context();
  const auto b = supervisor.governance_context();
  EXPECT_NE(a.root_agent_id, b.root_agent_id);
  for (const auto& context : {a, b}) {
    EXPECT_EQ(supervisor.components().clearance->get_clearance(context.root_agent_id), ClearanceLevel::Secret);
    EXPECT_EQ(context.role_address, "D1-R1");
    EXPECT_EQ(context.hold_timeout, std::chrono::seconds(300));
    EXPECT_EQ(context.key_policy->default_level(), ClearanceLevel::Restricted);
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
  EXPECT_EQ(GovernedSupervisor("m", 0.0).build_result(Json()).budget_remaining_pct, 0.0);
  EXPECT_EQ(funded.governance_snapshot(), (GovernanceSnapshot{100.0, 0, 0.0, 0, 0, 0, 0, 0}));
}

struct PayloadCase {
  const char* name;
  std::vector<ScriptedExecutor::Answer> answers;
  std::string payload;
};

TEST(GovernedSupervisor, TheRunsPayloadReducesTheOutcome) {
  const std::vector<PayloadCase> cases = {
      {"completed", {output(Json(1))}, R"({"node-0":1})"},
      {"failed", {fails("boom")},
       R"({"error":"max recovery cycles (0) exceeded for node 'node-0'","outcome":{"reason":"max recovery cycles (0) exceeded for node 'node-0'","status":"failed"},"recovery_cycles":0,"success":false})"},
      {"held", {typed(core::Uuid::new_v4(), ExecutionOutcome::Status::FinalAnswer, "x", ExecutionEffect::NotStarted)},
       R"({"error":"typed execution did not authorize continuation","outcome":{"reason":{"code":"execution_unresolved","node_id":"node-0","reason":"receipt_binding_mismatch"},"status":"held"},"recovery_cycles":0,"success":false})"},
  };
  for (const auto& c : cases) {
    GovernedSupervisor supervisor("m", 10.0);
    supervisor.set_max_recovery_cycles(0);
    ScriptedLlm llm({decomposition({"a"}), composition()});
    ScriptedExecutor executor(c.answers);
    auto result = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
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
  auto result = run_task(supervisor.run(llm.client, " ", {}, executor.executor()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), executor::OrchestrationError::configuration("objective cannot be empty").to_string());
}

TEST(GovernedSupervisor, ASecondRunStartsFromAResetBudgetAndGovernsEveryNode) {
  GovernedSupervisor supervisor("m", 10.0);
  supervisor.set_max_recovery_cycles(0);
  ScriptedLlm llm({decomposition({"a", "b"}), composition("[0]"), decomposition({"a", "b"}), composition("[0]")});
  // The optional first node fails (booking 1,000 microdollars) and is skipped; the second completes.
  ScriptedExecutor executor({fails("flaky"), output(Json(2)), fails("flaky"), output(Json(2))});
  auto first = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->output.dump(), R"({"node-1":2})");
  EXPECT_EQ(first->budget_remaining_pct, 99.99);
  const auto audits_after_first = first->audit_record_count;

  auto second = run_task(supervisor.run(llm.client, "ship it", {}, executor.executor()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->output.dump(), R"({"node-1":2})");
  EXPECT_EQ(second->budget_remaining_pct, 99.99);  // reset first, then the same single booking
  EXPECT_EQ(second->agents_spawned, 4u);           // every node of both runs had its agent
  EXPECT_EQ(second->audit_record_count, 2 * audits_after_first);
  EXPECT_EQ(supervisor.components().budget->total_allocated(), 10'000'000u);
  // The log holds only the second run's bookings: two shares and one consumption.
  EXPECT_EQ(supervisor.components().budget->events().size(), 3u);
}

}  // namespace
}  // namespace verided::pellix::agents
