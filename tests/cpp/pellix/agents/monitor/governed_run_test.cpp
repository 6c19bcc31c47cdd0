// The plan monitor under governance hooks: each node's agent, accountability, clearance,
// budget share, dereliction watch, orphan sweep and audit records in their order; nodes the
// governance refuses; holds placed for recovery; and a second run over the same hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "monitor_fixtures.hpp"
#include "pellix/agents/governance/governance_support.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;
using executor::OrchestrationError;
using governance::AuditEventType;
using monitor_testing::composition;
using monitor_testing::decomposition;
using monitor_testing::fails;
using monitor_testing::fresh_components;
using monitor_testing::kDiagnosis;
using monitor_testing::output;
using monitor_testing::recomposition;
using monitor_testing::ScriptedExecutor;
using monitor_testing::ScriptedLlm;

// "type: action" for each audit record, in order.
std::vector<std::string> audit_lines(const governance::AuditTrail& trail) {
  std::vector<std::string> out;
  // The context of a record is left out, so the tests can compare the sequence of steps here and
  // check single contexts by index.
  for (const auto& r : trail.records()) out.push_back(std::string(governance::wire_name(r.event_type)) + ": " + r.action);
  return out;
}

class RefuseNode final : public NodeEntryHook {
 public:
  Result<void, OrchestrationError> on_node_entry(std::string_view node_id, std::string_view) const override {
    // Returning an error is how a hook refuses a node, and its text ends up in the run's error.
    // The empty result below lets other nodes in.
    if (node_id == "node-0") return unexpected(OrchestrationError::governance_violation("not today"));
    return {};
  }
};

// The number caps the recovery cycles. The one known agent offers "web", so a subtask that asks
// for it is given to that agent, while one without a match runs inline.
MonitorConfig knowing_a_fetcher(std::uint32_t cycles = 3) {
  MonitorConfig config{cycles};
  config.known_agents = {CapabilityEntry{"fetcher", "", {"web"}}};
  return config;
}

TEST(GovernedRun, EachNodeGetsItsOwnAgentAndTheAuditRecordsComeInOrder) {
  auto components = fresh_components(10'000'000);
  // The scripted replies are used in order, the first for the decomposition and the second for the
  // composition.
  ScriptedLlm llm({decomposition({"fetch", "parse"}, {"web"}), composition()});
  PlanMonitor monitor(llm.client, knowing_a_fetcher());
  monitor.with_governance(GovernanceHooks::create(components));
  // The single scripted output answers both nodes, which is why each result reads "done".
  ScriptedExecutor executor({output(Json("done"))});
  auto result = run_task(monitor.run("ship it", {"repo"}, executor.executor()));
  ASSERT_TRUE(result) << result.error().to_string();

  // The comparison skips the two opening events. Each snapshot is taken before its node starts and
  // before its agent exists, so no agent is active in either, and node-1 sees 1 of 2 nodes done,
  // or 50 percent.
  EXPECT_EQ(events_json(std::vector<MonitorEvent>(result->events().begin() + 2, result->events().end())),
            R"([{"type":"specs_designed","spawn_count":1,"inline_count":1},)"
            R"({"type":"plan_composed","node_count":2,"edge_count":0},)"
            R"({"type":"governance_context_injected","node_id":"node-0","snapshot":{"budget_remaining_pct":100.0,)"
            R"("budget_consumed_microdollars":0,"plan_progress_pct":0.0,"nodes_completed":0,"nodes_total":2,)"
            R"("held_actions_count":0,"active_agents_count":0,"cascade_events_count":0}},)"
            R"({"type":"node_started","node_id":"node-0"},{"type":"node_completed","node_id":"node-0"},)"
            R"({"type":"governance_context_injected","node_id":"node-1","snapshot":{"budget_remaining_pct":100.0,)"
            R"("budget_consumed_microdollars":0,"plan_progress_pct":50.0,"nodes_completed":1,"nodes_total":2,)"
            R"("held_actions_count":0,"active_agents_count":0,"cascade_events_count":0}},)"
            R"({"type":"node_started","node_id":"node-1"},{"type":"node_completed","node_id":"node-1"},)"
            R"({"type":"plan_completed","results":{"node-0":"done","node-1":"done"}}])");
  EXPECT_TRUE(result->success());
  // Agents follow one another: the first is spawned and ended before the second is spawned. The
  // escaped bytes are the UTF-8 form of a dash.
  EXPECT_EQ(audit_lines(*components.audit),
            (std::vector<std::string>{
                "plan_created: decomposing: ship it",
                "governance_decision: context authorization: NO key-level clearance check ran \xE2\x80\x94 zero declared keys",
                "plan_created: plan composed", "agent_spawned: spawned for node: node-0",
                "agent_terminated: completed node: node-0", "agent_spawned: spawned for node: node-1",
                "agent_terminated: completed node: node-1", "governance_decision: plan completed successfully"}));
  const auto audit = components.audit->records();
  // The expected contexts list their keys alphabetically, unlike the event texts, which begin with
  // the type.
  EXPECT_EQ(audit[0].context.dump(), R"({"context_keys":["repo"],"objective":"ship it"})");
  EXPECT_EQ(audit[2].context.dump(), R"({"edge_count":0,"inline_count":1,"node_count":2,"spawn_count":1})");
  // The first node ran under the known agent's name and the second under "inline", matching the
  // one spawned and one inline subtask in the events above.
  EXPECT_EQ(audit[3].context.dump(), R"({"node_id":"node-0","spec_id":"fetcher"})");
  EXPECT_EQ(audit[5].context.dump(), R"({"node_id":"node-1","spec_id":"inline"})");
  EXPECT_EQ(audit[6].context.dump(), R"({"node_id":"node-1","success":true})");
  EXPECT_EQ(audit[7].context.dump(),
            R"({"budget_remaining_pct":100.0,"nodes_completed":2,"nodes_total":2,"recovery_cycles":0})");
  // The agent id is optional and must be present before it is dereferenced below.
  ASSERT_TRUE(audit[3].agent_id);

  // Each agent: assigned at the prefix, Restricted, completed, one accountability record.
  const auto agent = *audit[3].agent_id;
  EXPECT_EQ(components.lifecycle->get_record(agent)->state, LifecycleState::completed());
  EXPECT_EQ(components.clearance->get_clearance(agent), ClearanceLevel::Restricted);
  // Both agents are filed under the same prefix address, so the lookup by address gives one record
  // per node, while the lookup by agent separates them.
  EXPECT_EQ(components.accountability->lookup("D1-R1").size(), 2u);
  EXPECT_EQ(components.accountability->records_for_agent(agent)[0].action, "completed node: node-0");
  // Each node's share is logged without raising the budget: half of the remaining fraction.
  const auto budget_events = components.budget->events();
  ASSERT_EQ(budget_events.size(), 2u);
  EXPECT_EQ(budget_events[0].amount_microdollars, 500'000u);
  EXPECT_EQ(budget_events[0].agent_id, agent);
  EXPECT_EQ(components.budget->total_allocated(), 10'000'000u);
  // A successful node books no cost in this setup; compare the failure case further down, which
  // does.
  EXPECT_EQ(components.budget->total_consumed(), 0u);
}

TEST(GovernedRun, ARefusingEntryHookEndsTheRunBeforeTheNodeStarts) {
  auto components = fresh_components();
  ScriptedLlm llm({decomposition({"a", "b"}), composition()});
  PlanMonitor monitor(llm.client);
  auto hooks = GovernanceHooks::create(components);
  // The bundle starts without an entry hook, so it is added before the monitor receives the
  // bundle.
  hooks.node_entry_hook = std::make_shared<RefuseNode>();
  monitor.with_governance(hooks);
  ScriptedExecutor executor({output(Json(1))});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  // A refused node still gives a result, not an error. The refusal is then read from its events
  // and its outcome.
  ASSERT_TRUE(result);
  // The snapshot event comes before the hook is asked, and no node_started follows, so the refusal
  // takes effect between the two.
  EXPECT_EQ(monitor_testing::event_types(*result), (std::vector<std::string>{"decomposition_started", "subtasks_produced", "specs_designed",
                                                      "plan_composed", "governance_context_injected", "plan_refused"}));
  EXPECT_EQ(result->events().back().to_json(),
            R"({"type":"plan_refused","reason":{"code":"node_entry_denied","node_id":"node-0"}})");
  // The event and the outcome carry only a code and the node id. The hook's own words appear here
  // and in the audit context.
  EXPECT_EQ(result->error(), "per-node governance blocked node 'node-0': governance violation: not today");
  EXPECT_EQ(result->outcome_json_text(),
            R"({"status":"refused","reason":{"code":"node_entry_denied","node_id":"node-0"}})");
  EXPECT_TRUE(executor.requests().empty());
  // The hook is asked before an agent is spawned, and the run ends there, so neither node leaves a
  // lifecycle record.
  EXPECT_EQ(components.lifecycle->count_total(), 0u);
  const auto audit = components.audit->records();
  EXPECT_EQ(audit.back().action, "node blocked by on_node_entry hook");
  EXPECT_EQ(audit.back().context.dump(), R"({"error":"governance violation: not today","node_id":"node-0"})");
}

TEST(GovernedRun, ANodeWhoseAgentCannotBeSpawnedIsRefusedAndAudited) {
  auto components = fresh_components();
  // With a limit of zero the planning still succeeds, and the first attempt to spawn a node's
  // agent fails.
  components.lifecycle->set_max_agents(0);
  ScriptedLlm llm({decomposition({"a"}), composition()});
  PlanMonitor monitor(llm.client);
  monitor.with_governance(GovernanceHooks::create(components));
  ScriptedExecutor executor({output(Json(1))});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  // The code is the same as for a refusing hook. The two causes are told apart by the error text
  // and by the action in the audit trail.
  EXPECT_EQ(result->events().back().to_json(),
            R"({"type":"plan_refused","reason":{"code":"node_entry_denied","node_id":"node-0"}})");
  EXPECT_EQ(result->error(),
            "per-node governance blocked node 'node-0': max agents exceeded: limit 0, currently active 0");
  EXPECT_TRUE(executor.requests().empty());
  const auto audit = components.audit->records();
  // The refusal is the last thing audited, because nothing runs after it.
  EXPECT_EQ(audit.back().action, "agent spawn failed; node refused");
  EXPECT_EQ(audit.back().context.dump(),
            R"({"error":"max agents exceeded: limit 0, currently active 0","node_id":"node-0","spec_id":"inline"})");
}

TEST(GovernedRun, AnExhaustedBudgetWarnsAndAFailureIsHeldForReviewAfterTheRun) {
  auto components = fresh_components(0);
  ScriptedLlm llm({decomposition({"a"}), composition()});
  // With no recovery cycles allowed, the first failure ends the run. No diagnosis is requested, so
  // the script needs only the two planning replies.
  PlanMonitor monitor(llm.client, MonitorConfig{0});
  monitor.with_governance(GovernanceHooks::create(components));
  ScriptedExecutor executor({fails("boom")});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  // The comparison skips the five events up to the node's snapshot. An exhausted budget only
  // warns: the warning follows node_started and the executor is still called, so the later failure
  // is the executor's own.
  EXPECT_EQ(events_json(std::vector<MonitorEvent>(result->events().begin() + 5, result->events().end())),
            R"([{"type":"node_started","node_id":"node-0"},)"
            R"({"type":"budget_warning","dimension":"financial","usage_pct":1.0,"zone":"blocked"},)"
            R"({"type":"node_failed","node_id":"node-0","error":"boom"},)"
            R"({"type":"gradient_classified","node_id":"node-0","action":"Held"},)"
            R"({"type":"plan_failed","reason":"max recovery cycles (0) exceeded for node 'node-0'"}])");
  const auto lines = audit_lines(*components.audit);
  // The three planning records are skipped, so the list starts with the agent's spawn at index 3,
  // the same index used for the single records below.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"agent_spawned: spawned for node: node-0",
                                      "budget_warning: budget exhausted before node execution",
                                      "agent_terminated: failed node: node-0",
                                      "governance_decision: action held pending recovery",
                                      "governance_decision: recovery cycles exhausted"}));
  const auto audit = components.audit->records();
  const auto agent = *audit[3].agent_id;
  EXPECT_EQ(audit[5].context.dump(), R"({"error":"boom","node_id":"node-0"})");
  EXPECT_EQ(audit[7].context.dump(), R"({"max_cycles":0,"node_id":"node-0"})");
  // The executor's error text reaches both the agent's final state and its accountability record,
  // so neither may replace it with a general message.
  EXPECT_EQ(components.lifecycle->get_record(agent)->state, LifecycleState::failed("boom"));
  EXPECT_EQ(components.accountability->records_for_agent(agent)[0].outcome,
            governance::AccountabilityOutcome::failure("boom"));
  EXPECT_EQ(components.budget->events()[0].amount_microdollars, 0u);  // a share of nothing
  EXPECT_EQ(components.budget->total_consumed(), 0u);                // over the limit: not booked

  // The hold stays pending after the run; a person approves it, and it can be approved once.
  const auto pending = components.bypass->pending_holds();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].agent_id, agent);
  EXPECT_EQ(pending[0].action_description, "recovery needed for node: node-0");
  EXPECT_EQ(pending[0].timeout, std::chrono::seconds(300));
  // The audit record carries the id of the hold, which lets a reader of the trail find the
  // matching entry among the pending holds.
  EXPECT_EQ(audit[6].context.dump(), R"({"held_id":")" + pending[0].id.to_string() + R"(","node_id":"node-0"})");
  ASSERT_TRUE(components.bypass->approve(pending[0].id, "alice", "known flake"));
  // A hold is settled by the first decision. A second approval fails even from someone else, and
  // the count below stays at one.
  EXPECT_FALSE(components.bypass->approve(pending[0].id, "bob", "again"));
  EXPECT_EQ(components.bypass->approved_count(), 1u);
}

TEST(GovernedRun, AHoldFromRecoveryCanBeRejectedAndTheFailureBooksItsCost) {
  auto components = fresh_components(10'000'000);
  // The failure uses two more replies than a clean run: a diagnosis, and a recomposition that
  // proposes to retry the node.
  ScriptedLlm llm({decomposition({"a"}), composition(), std::string(kDiagnosis),
                   recomposition(R"([{"type":"retry_node","node_id":"node-0"}])")});
  PlanMonitor monitor(llm.client);
  monitor.with_governance(GovernanceHooks::create(components));
  ScriptedExecutor executor({fails("boom")});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  // The proposed retry is reported and not carried out. The run ends with this error, and the
  // audit context below marks the request as unapplied.
  EXPECT_EQ(result->error(), "recovery proposal has not been applied");
  // The failed node books 1'000 microdollars against a budget of 10'000'000. With the zero budget
  // of the previous test the same kind of failure books nothing.
  EXPECT_EQ(components.budget->total_consumed(), 1'000u);
  const auto lines = audit_lines(*components.audit);
  EXPECT_EQ(lines.back(), "governance_decision: recovery requested; no plan changes applied");
  EXPECT_EQ(components.audit->records().back().context.dump(),
            R"({"cycle":1,"node_id":"node-0","recovery_disposition":"requested_unapplied"})");
  // The hold placed for the failure outlives the run. Using at() makes the test fail if there is
  // none, instead of reading past the end.
  const auto held = components.bypass->pending_holds().at(0).id;
  ASSERT_TRUE(components.bypass->reject(held, "carol", "not worth it"));
  EXPECT_EQ(components.bypass->pending_count(), 0u);
  // Rejecting settles the hold as an approval does, but it is counted separately.
  EXPECT_EQ(components.bypass->rejected_count(), 1u);
}

TEST(GovernedRun, ACriticalDerelictionCascadesFromTheFailedAgent) {
  auto components = fresh_components();
  // A heartbeat limit of zero makes any silence count at once, while the hour-long limits keep the
  // other duties quiet, so only RespondToMessages can be reported. The detector is replaced before
  // the bundle is created from these components.
  components.dereliction = governance::DerelictionDetector::create(
                               governance::DerelictionConfig{std::chrono::nanoseconds(0), std::chrono::hours(1),
                                                             std::chrono::hours(1), 1.1})
                               .value();
  ScriptedLlm llm({decomposition({"a"}), composition()});
  PlanMonitor monitor(llm.client, MonitorConfig{0});
  monitor.with_governance(GovernanceHooks::create(components));
  // While the node runs, its agent was already found silent twice: the third finding is
  // critical.
  ScriptedExecutor executor({[components](const NodeExecutionRequest&) -> NodeExecutorResult {
    // Only the current node's agent is active at this point, so the first entry is the right one.
    // The components are captured by value but point to the same lifecycle and detector the
    // monitor uses.
    const auto agent = components.lifecycle->active_agents().at(0).first;
    // These two checks use up Warning and Serious, so the monitor's own check after the failure
    // finds Critical. That works only because activity was recorded before the executor was
    // called; without it a check counts nothing.
    for (int i = 0; i < 2; ++i) (void)components.dereliction->check_agent(agent, governance::utc_now());
    return NodeErrorText{"boom"};
  }});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  const auto audit = components.audit->records();
  const auto agent = *audit[3].agent_id;
  const auto lines = audit_lines(*components.audit);
  // The order matters: the agent is first ended as failed, then the dereliction is recorded, and
  // only then does the cascade follow from it.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7),
            (std::vector<std::string>{"agent_terminated: failed node: node-0",
                                      "dereliction_detected: dereliction: RespondToMessages",
                                      "cascade_triggered: cascade triggered by critical dereliction"}));
  EXPECT_EQ(*audit[5].context.find("severity"), Json("Critical"));
  // The failed agent has no children, so the cascade affects only the agent itself. That it had
  // already ended does not prevent the cascade.
  EXPECT_EQ(audit[6].context.dump(), R"({"affected":1,"reclaimed_microdollars":0})");
  // The event is found by its type, so the test does not depend on its position, and the check for
  // the end must come before the iterator is used.
  const auto cascade = std::find_if(result->events().begin(), result->events().end(),
                                    [](const auto& e) { return e.type() == "governance_cascade"; });
  ASSERT_NE(cascade, result->events().end());
  EXPECT_EQ(cascade->to_json(), R"({"type":"governance_cascade","source_agent":")" + agent.to_string() +
                                    R"(","affected_count":1,"trigger":"DerelictionCritical"})");
  EXPECT_EQ(components.cascade->events().at(0).reason, "critical dereliction: RespondToMessages");
}

TEST(GovernedRun, ASecondRunOverTheSameHooksGovernsEveryNodeAgain) {
  auto components = fresh_components();
  // The script holds two full rounds of planning, since each run asks for its own decomposition
  // and composition.
  ScriptedLlm llm({decomposition({"a", "b"}), composition(), decomposition({"a", "b"}), composition()});
  PlanMonitor monitor(llm.client);
  // Both runs share one bundle and reuse the ids node-0 and node-1. The lifecycle refuses a second
  // agent for a node within one run, so the second run succeeds only if it gets a node namespace
  // of its own.
  monitor.with_governance(GovernanceHooks::create(components));
  ScriptedExecutor executor({output(Json(1))});
  for (int run = 0; run < 2; ++run) {
    auto result = run_task(monitor.run("ship it", {}, executor.executor()));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success()) << "run " << run;
  }
  const auto lines = audit_lines(*components.audit);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "agent_spawned: spawned for node: node-0"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "agent_spawned: spawned for node: node-1"), 2);
  // Two nodes in two runs leave four records, because the first run's agents are kept when the
  // second begins, and none of them is still active.
  EXPECT_EQ(components.lifecycle->count_total(), 4u);
  EXPECT_EQ(components.lifecycle->count_active(), 0u);
}

}  // namespace
}  // namespace verided::pellix::agents
