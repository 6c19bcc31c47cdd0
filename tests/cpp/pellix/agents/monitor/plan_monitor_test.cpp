// The plan monitor's loop end to end on scripted engines and executors: the phases up to
// the plan, the node loop, failure classification and the recovery cycle's endings, as the
// event log, the derived outcome and the result's error show them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "monitor_fixtures.hpp"
#include "pellix/agents/monitor/failure_classification.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "pellix/agents/monitor/recovery_check.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;
using executor::OrchestrationError;
using monitor_testing::composition;
using monitor_testing::decomposition;
using monitor_testing::fails;
using monitor_testing::kDiagnosis;
using monitor_testing::output;
using monitor_testing::recomposition;
using monitor_testing::ScriptedExecutor;
using monitor_testing::ScriptedLlm;
using monitor_testing::typed;
using Status = ExecutionOutcome::Status;

Json j(std::string_view text) { return core::json::parse(text).value(); }

// Calls the loop itself rather than run(), because its output also carries the execution records.
// Without a binding the run is unbound, and typed receipts are then not accepted as belonging to
// it.
Result<MonitorOutput, OrchestrationError> run_loop(const PlanMonitor& monitor, const ScriptedExecutor& executor,
                                                   std::optional<core::Uuid> binding = std::nullopt) {
  return run_task(monitor.run_loop("ship it", {"repo"}, executor.executor(), binding));
}

// Pins the default settings, so changing a default has to be done here as well. The reserve of
// 0.05 must appear both as the monitor's own setting and as the first value of the budget policy.
TEST(PlanMonitor, TheConfigurationCarriesTheDesignAndBudgetSettings) {
  const MonitorConfig config;
  EXPECT_EQ(config.max_recovery_cycles, 3u);
  EXPECT_EQ(config.budget_reserve_pct, 0.05);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(config.design, (SpawnPolicyConfig{0.5, 3, 0.1}));
  EXPECT_EQ(config.budget_policy, (BudgetPolicy{0.05, 0.01, true}));
}

// Eleven nodes are the fewest that separate the two orders: node-10 runs last, but as text it
// sorts between node-1 and node-2.
TEST(PlanMonitor, RunsEveryNodeInPlanOrderAndSortsTheResultsByNodeId) {
  std::vector<std::string> steps;
  for (int i = 0; i < 11; ++i) steps.push_back("step " + std::to_string(i));
  // The edges say node 1 runs before node 0; the loop does not consult them.
  ScriptedLlm llm({decomposition(steps),
                   composition("[]", R"([{"from_index":1,"to_index":0,"edge_type":"completion_dependency"}])")});
  const PlanMonitor monitor(llm.client);
  // A single answer serves all eleven requests. It echoes the request's description, so each
  // result shows which step its node really ran.
  ScriptedExecutor executor({[](const NodeExecutionRequest& r) -> NodeExecutorResult { return Json(r.description); }});
  auto result = run_task(monitor.run("ship it", {"repo"}, executor.executor()));
  ASSERT_TRUE(result) << result.error().to_string();

  std::vector<std::string> expected = {"decomposition_started", "subtasks_produced", "specs_designed", "plan_composed"};
  // The steps run strictly one after another: node i completes before node i+1 starts, which makes
  // the event list fully predictable.
  for (int i = 0; i < 11; ++i) {
    expected.insert(expected.end(), {"node_started", "node_completed"});
    EXPECT_EQ(executor.requests()[i].description, steps[i]);
    EXPECT_EQ(executor.requests()[i].node_id, "node-" + std::to_string(i));
  }
  expected.push_back("plan_completed");
  EXPECT_EQ(monitor_testing::event_types(*result), expected);
  EXPECT_EQ(result->events()[0].to_json(), R"({"type":"decomposition_started","objective":"ship it"})");
  EXPECT_EQ(result->events()[2].to_json(), R"({"type":"specs_designed","spawn_count":0,"inline_count":11})");
  // The edge is counted in the plan even though it has no effect on the order of the run.
  EXPECT_EQ(result->events()[3].to_json(), R"({"type":"plan_composed","node_count":11,"edge_count":1})");
  std::string results = R"({"type":"plan_completed","results":{"node-0":"step 0","node-1":"step 1",)"
                        R"("node-10":"step 10","node-2":"step 2")";
  // Nodes 0, 1, 10 and 2 are already written above in text order, so the loop adds only 3 to 9.
  // The two closing braces end the results and then the event.
  for (int i = 3; i < 10; ++i) results += ",\"node-" + std::to_string(i) + "\":\"step " + std::to_string(i) + "\"";
  EXPECT_EQ(result->events().back().to_json(), results + "}}");
  EXPECT_TRUE(result->success());
  EXPECT_FALSE(result->error());
  EXPECT_EQ(result->recovery_cycles(), 0u);
  EXPECT_EQ(result->outcome().status(), "completed");
}

// An engine error comes back as the error of run() itself, so there is no event log or outcome to
// read. This differs from a failed node, which still gives a result.
TEST(PlanMonitor, EngineErrorsEndTheRunWithoutAResult) {
  ScriptedLlm empty_objective;
  const PlanMonitor monitor(empty_objective.client);
  ScriptedExecutor executor({output(Json(1))});
  // Two blanks count as empty. The objective is refused before any node reaches the executor.
  auto refused = run_task(monitor.run("  ", {}, executor.executor()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), OrchestrationError::configuration("objective cannot be empty"));
  EXPECT_TRUE(executor.requests().empty());
}

// Follows one whole recovery: node-0 fails with a typed receipt, the retry is proposed and
// applied, node-0 runs again, and the loop goes on to node-1.
TEST(PlanMonitor, ATypedFailureIsRetriedByRecoveryAndTheRunCompletes) {
  const auto binding = core::Uuid::new_v4();
  // Recovery costs two more model calls after the plan is made, one for the diagnosis and one for
  // the recomposition, so four replies are needed in this order.
  ScriptedLlm llm({decomposition({"a", "b"}), composition(), std::string(kDiagnosis),
                   recomposition(R"([{"type":"retry_node","node_id":"node-0"}])")});
  const PlanMonitor monitor(llm.client);
  // The receipts carry the binding that the run is given below. NotApplied lets the retry go
  // ahead. The second answer serves both the retry and node-1, which is why both results are "42".
  ScriptedExecutor executor({typed(binding, Status::Failed, "", ExecutionEffect::NotApplied),
                             typed(binding, Status::FinalAnswer, "42", ExecutionEffect::NotStarted)});
  auto out = run_loop(monitor, executor, binding);
  ASSERT_TRUE(out) << out.error().to_string();
  const auto& result = out->result;
  // Skips the four planning events, so the comparison starts at the first node. The failed node is
  // classified before the recovery cycle starts, and the proposal is logged before its
  // application.
  EXPECT_EQ(events_json(std::vector<MonitorEvent>(result.events().begin() + 4, result.events().end())),
            R"([{"type":"node_started","node_id":"node-0"},)"
            R"({"type":"node_failed","node_id":"node-0","error":"typed execution hold on node 'node-0': ExecutionFailed"},)"
            R"({"type":"gradient_classified","node_id":"node-0","action":"Held"},)"
            R"({"type":"recovery_started","cycle":1,"node_id":"node-0"},)"
            R"({"type":"recovery_proposed","cycle":1,"action_count":1},)"
            R"({"type":"recovery_applied","cycle":1,"applied_count":1,"held_count":0},)"
            R"({"type":"node_started","node_id":"node-0"},{"type":"node_completed","node_id":"node-0"},)"
            R"({"type":"node_started","node_id":"node-1"},{"type":"node_completed","node_id":"node-1"},)"
            R"({"type":"plan_completed","results":{"node-0":"42","node-1":"42"}}])");
  EXPECT_EQ(result.outcome_json_text(),
            R"({"status":"completed","results":{"node-0":"42","node-1":"42"},"completed_nodes":2,"skipped_nodes":0})");
  EXPECT_TRUE(result.success());
  // One cycle is counted although node-0 ran twice.
  EXPECT_EQ(result.recovery_cycles(), 1u);
  // Each execution has its own id; the records keep them in order.
  ASSERT_EQ(out->records.size(), 3u);
  EXPECT_NE(out->records[0].request.execution_id, out->records[1].request.execution_id);
  // The records are node-0's failure, its retry, and node-1. A retry gets a new execution id, but
  // the run id is the same from the first record to the last.
  EXPECT_EQ(out->records[0].request.run_id, out->records[2].request.run_id);
}

// How a failed first node ends the run, by what the executor answers and what recovery
// proposes (a fake recomposer, so a proposal without actions can be made).
struct RecoveryCase {
  const char* name;
  // With 0 the first failure of a required node already exceeds the limit, and the plan fails
  // without a recovery_started event.
  std::uint32_t max_cycles;
  bool optional;
  bool bound;  // the executor answers typed receipts of the run's binding
  // Used in order, one per execution, so a second answer is for the retry or for the next node.
  std::vector<ScriptedExecutor::Answer> answers;
  // "[]" is not the same as nullptr: recovery is then asked and proposes nothing, which holds the
  // plan.
  const char* actions;  // nullptr: recovery is never asked
  std::vector<std::string> tail;  // the log after gradient_classified
  // Has no value in the one row that completes, where the optional node is skipped.
  std::optional<std::string> error;
  std::string outcome;
};

TEST(PlanMonitor, RecoveryEndsEachWayItCan) {
  const auto binding = core::Uuid::new_v4();
  // A rolled-back effect allows a retry, while the row with an applied effect refuses the same
  // action.
  auto failed_typed = typed(binding, Status::Failed, "", ExecutionEffect::RolledBack);
  // An untyped failure never reaches recovery_applied: the proposal is logged and the plan is
  // held. For a typed failure the actions are weighed first. In the row that retries another node,
  // neither of the two actions is applied, so held_count is 2, and the hold names the failed
  // node-0 with the kind of the first action, retry_node. An abort counts as applied, with
  // applied_count 1, and then ends the plan as failed and not held.
  const std::vector<RecoveryCase> cases = {
      {"no cycles left", 0, false, false, {fails("boom")}, nullptr,
       {R"({"type":"plan_failed","reason":"max recovery cycles (0) exceeded for node 'node-0'"})"},
       "max recovery cycles (0) exceeded for node 'node-0'",
       R"({"status":"failed","reason":"max recovery cycles (0) exceeded for node 'node-0'"})"},
      {"an optional node is skipped", 3, true, false, {fails("boom"), output(Json(1))}, nullptr,
       {R"({"type":"node_skipped","node_id":"node-0"})", R"({"type":"node_started","node_id":"node-1"})",
        R"({"type":"node_completed","node_id":"node-1"})", R"({"type":"plan_completed","results":{"node-1":1}})"},
       std::nullopt, R"({"status":"completed","results":{"node-1":1},"completed_nodes":1,"skipped_nodes":1})"},
      {"no actions", 3, false, false, {fails("boom")}, "[]",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":0})",
        R"({"type":"plan_held","reason":{"code":"recovery_not_applied","node_id":"node-0","cycle":1,"action_count":0}})"},
       "recovery proposed no actions",
       R"({"status":"held","reason":{"code":"recovery_not_applied","node_id":"node-0","cycle":1,"action_count":0}})"},
      {"actions for an untyped failure", 3, false, false, {fails("boom")}, R"([{"type":"retry_node","node_id":"node-0"}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":1})",
        R"({"type":"plan_held","reason":{"code":"recovery_not_applied","node_id":"node-0","cycle":1,"action_count":1}})"},
       "recovery proposal has not been applied",
       R"({"status":"held","reason":{"code":"recovery_not_applied","node_id":"node-0","cycle":1,"action_count":1}})"},
      {"a retry of another node", 3, false, true, {failed_typed},
       R"([{"type":"retry_node","node_id":"node-1"},{"type":"add_node","description":"x","capabilities":[],"depends_on":[]}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":2})",
        R"({"type":"recovery_applied","cycle":1,"applied_count":0,"held_count":2})",
        R"({"type":"plan_held","reason":{"code":"recovery_unsupported","node_id":"node-0","action_kind":"retry_node"}})"},
       "recovery proposal was not applied",
       R"({"status":"held","reason":{"code":"recovery_unsupported","node_id":"node-0","action_kind":"retry_node"}})"},
      {"an effect already applied", 3, false, true, {typed(binding, Status::Failed, "", ExecutionEffect::Applied)},
       R"([{"type":"retry_node","node_id":"node-0"}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":1})",
        R"({"type":"recovery_applied","cycle":1,"applied_count":0,"held_count":1})",
        R"({"type":"plan_held","reason":{"code":"recovery_refused_by_effect","node_id":"node-0","action_kind":"retry_node","effect":"applied"}})"},
       "recovery proposal was not applied",
       R"({"status":"held","reason":{"code":"recovery_refused_by_effect","node_id":"node-0","action_kind":"retry_node","effect":"applied"}})"},
      {"an abort", 3, false, true, {failed_typed}, R"([{"type":"abort_plan","reason":"give up"}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":1})",
        R"({"type":"recovery_applied","cycle":1,"applied_count":1,"held_count":0})",
        R"({"type":"plan_failed","reason":"give up"})"},
       "give up", R"({"status":"failed","reason":"give up"})"},
      // In a bound run a retried execution fails only through its receipt, which holds the run.
      {"the retry fails", 3, false, true, {failed_typed, typed(binding, Status::Failed, "", ExecutionEffect::NotStarted)},
       R"([{"type":"retry_node","node_id":"node-0"}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":1})",
        R"({"type":"recovery_applied","cycle":1,"applied_count":1,"held_count":0})",
        R"({"type":"node_started","node_id":"node-0"})",
        R"({"type":"plan_held","reason":{"code":"execution_unresolved","node_id":"node-0","reason":"execution_failed"}})"},
       "applied retry did not authorize continuation",
       R"({"status":"held","reason":{"code":"execution_unresolved","node_id":"node-0","reason":"execution_failed"}})"},
      {"the retry is unresolved", 3, false, true,
       {failed_typed, typed(binding, Status::Held, "", ExecutionEffect::NotStarted)},
       R"([{"type":"retry_node","node_id":"node-0"}])",
       {R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})",
        R"({"type":"recovery_proposed","cycle":1,"action_count":1})",
        R"({"type":"recovery_applied","cycle":1,"applied_count":1,"held_count":0})",
        R"({"type":"node_started","node_id":"node-0"})",
        R"({"type":"plan_held","reason":{"code":"execution_unresolved","node_id":"node-0","reason":"execution_held"}})"},
       "applied retry did not authorize continuation",
       R"({"status":"held","reason":{"code":"execution_unresolved","node_id":"node-0","reason":"execution_held"}})"},
  };
  for (const auto& c : cases) {
    // "[0]" makes the first node optional, the one that fails. It is then skipped without
    // recovery, and the results hold node-1 only.
    std::vector<std::string> replies = {decomposition({"a", "b"}), composition(c.optional ? "[0]" : "[]")};
    // Only the diagnosis needs a scripted reply, because the recomposer below is replaced and
    // makes no model call.
    if (c.actions != nullptr) replies.emplace_back(kDiagnosis);
    ScriptedLlm llm(replies);
    // Not const, unlike the monitors in the other tests, because the recomposer is set on it
    // afterwards.
    PlanMonitor monitor(llm.client, MonitorConfig{c.max_cycles});
    const std::string actions = c.actions ? c.actions : "[]";
    // The actions are captured by value, so the callback holds its own copy. It ignores the
    // objective and the diagnosis and returns the same proposal each time.
    monitor.with_recomposer([actions](std::string, Diagnosis) -> async::Task<Result<RecompositionResult, OrchestrationError>> {
      co_return RecompositionResult::from_json(recomposition(actions)).value();
    });
    ScriptedExecutor executor(c.answers);
    // Typed receipts are accepted only when the run is given the binding they carry, so the rows
    // with typed answers have to pass it.
    auto out = run_loop(monitor, executor, c.bound ? std::optional(binding) : std::nullopt);
    ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
    const auto& events = out->result.events();
    // Finds the first classification. Everything before it is planning and the failure itself,
    // which the row does not list.
    const auto classified = std::find_if(events.begin(), events.end(), [](const auto& e) {
      return e.type() == "gradient_classified";
    });
    // Has to stop the test here, since the loop below starts one past this position and the end
    // cannot be advanced.
    ASSERT_NE(classified, events.end()) << c.name;
    std::vector<std::string> tail;
    for (auto it = classified + 1; it != events.end(); ++it) tail.push_back(it->to_json());
    EXPECT_EQ(tail, c.tail) << c.name;
    EXPECT_EQ(out->result.error(), c.error) << c.name;
    EXPECT_EQ(out->result.outcome_json_text(), c.outcome) << c.name;
    // Every scripted reply is used and no call goes beyond them: two for the plan, and a third
    // only where recovery is asked.
    EXPECT_EQ(llm.calls(), replies.size()) << c.name;
  }
}

// The receipt reports a final answer, yet the run stops, because run() is given no binding for it
// to match. A mismatch is held straight away: only the two planning replies are scripted, and
// recovery is not asked.
TEST(PlanMonitor, AnUnboundReceiptHoldsTheRunAtOnce) {
  ScriptedLlm llm({decomposition({"a", "b"}), composition()});
  const PlanMonitor monitor(llm.client);
  ScriptedExecutor executor({typed(core::Uuid::new_v4(), Status::FinalAnswer, "x", ExecutionEffect::NotStarted)});
  // Has to exist before the run, so that the message logged during it is captured.
  testing::DiagCapture diag;
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->events().back().to_json(),
            R"({"type":"plan_held","reason":{"code":"execution_unresolved","node_id":"node-0","reason":"receipt_binding_mismatch"}})");
  EXPECT_EQ(result->error(), "typed execution did not authorize continuation");
  EXPECT_EQ(executor.requests().size(), 1u);  // the second node never runs
  const auto held = diag.with_message("monitor execution held before dependent work");
  // Exactly one message is expected, so a single hold must not be reported twice.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].target, "pellix_agents::monitor");
  EXPECT_EQ(held[0].level, observability::Level::Info);
}

// Uses the built-in recomposer instead of a fake, so all four model replies are needed. The
// proposed skip names the failed node itself and is still not carried out, because the failure is
// plain text without a typed receipt.
TEST(PlanMonitor, AProposalWithActionsFromTheRecomposerEngineIsNotAppliedToAPlainFailure) {
  ScriptedLlm llm({decomposition({"a"}), composition(), std::string(kDiagnosis),
                   recomposition(R"([{"type":"skip_node","node_id":"node-0","reason":"r"}])")});
  const PlanMonitor monitor(llm.client);
  ScriptedExecutor executor({fails("boom")});
  auto result = run_task(monitor.run("ship it", {}, executor.executor()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), "recovery proposal has not been applied");
  EXPECT_EQ(result->outcome().status(), "held");
}

// Contexts often match several rules at once, so the expected answer shows which rule is asked
// first: envelope, parent, cancellation, timeout, budget, then the node's own retry and optional
// settings.
TEST(FailureClassification, TheFirstRuleThatAppliesDecides) {
  using FC = FailureClassification;
  const l3::PlanGradient gradient;
  // Sets only the inputs that vary; the flags for the higher rules are switched on separately
  // below.
  auto ctx = [](std::optional<double> usage, bool retryable, bool optional, std::uint32_t retries = 0) {
    NodeFailureContext c;
    c.budget_usage = usage;
    c.error = "E";
    c.retryable = retryable;
    c.optional = optional;
    c.retry_count = retries;
    return c;
  };
  // Each of the next four contexts drops the flag that decided the one before it and keeps the
  // lower ones. Their budget usage of 0.99 would also hold the node, so a flag that came after the
  // budget rule would show.
  auto envelope = ctx(0.99, true, true);
  envelope.envelope_violation = envelope.parent_terminated = envelope.plan_cancelled = true;
  auto parent = ctx(0.99, false, false);
  parent.parent_terminated = parent.plan_cancelled = parent.resolution_timed_out = true;
  auto cancelled = ctx(0.99, false, false);
  cancelled.plan_cancelled = cancelled.resolution_timed_out = true;
  auto timed_out = ctx(0.99, false, false);
  timed_out.resolution_timed_out = true;
  // Both budget thresholds include their own value: 0.95 holds, 0.80 flags, and 0.7999 falls
  // through to the next rule. A usage that is not finite blocks, with negative infinity reported
  // as plain Inf. With a limit of 2, a retry count of 1 gives Retry{2, 2}, and a count of 2 is
  // exhausted. The optional setting is asked before the exhausted and non-retryable holds, so
  // those nodes are skipped instead, but a full budget still holds an optional node.
  const std::vector<std::pair<NodeFailureContext, FC>> cases = {
      {envelope, FC{FC::Block{"envelope violation: E", std::nullopt}}},
      {parent, FC{FC::Block{"parent agent terminated", std::nullopt}}},
      {cancelled, FC{FC::Skip{"plan cancelled"}}},
      {timed_out, FC{FC::Block{"resolution timeout expired", std::nullopt}}},
      {ctx(std::numeric_limits<double>::quiet_NaN(), false, false), FC{FC::Block{"budget usage is not finite (NaN)", std::nullopt}}},
      {ctx(-std::numeric_limits<double>::infinity(), false, false), FC{FC::Block{"budget usage is not finite (Inf)", std::nullopt}}},
      {ctx(1.0, false, true), FC{FC::Hold{"budget usage at 100.0% (hold threshold: 95.0%)", std::nullopt}}},
      {ctx(0.95, false, false), FC{FC::Hold{"budget usage at 95.0% (hold threshold: 95.0%)", std::nullopt}}},
      {ctx(0.80, false, false), FC{FC::Flag{"budget usage at 80.0% (flag threshold: 80.0%)"}}},
      {ctx(0.7999, false, false), FC{FC::Hold{"non-retryable failure: E", std::nullopt}}},
      {ctx(std::nullopt, true, false, 1), FC{FC::Retry{2, 2}}},
      {ctx(std::nullopt, true, false, 2), FC{FC::Hold{"retries exhausted (2/2): E", std::nullopt}}},
      {ctx(std::nullopt, true, true, 2), FC{FC::Skip{"optional node failed (flagged): E"}}},
      {ctx(0.5, false, true), FC{FC::Skip{"optional node failed (flagged): E"}}},
  };
  for (const auto& [context, expected] : cases) EXPECT_EQ(classify_failure(context, gradient), expected) << context.error;

  // Changes the two zones a plan can choose for itself: what follows exhausted retries, and what
  // follows the failure of an optional node.
  l3::PlanGradient strict;
  strict.after_retry_exhaustion = l3::GradientZone::Flagged;
  strict.optional_node_failure = l3::GradientZone::Blocked;
  // Flagged does not let a required node pass once its retries are used up. It still becomes a
  // hold, and the text leaves out the 2/2 count that the default and blocked forms show.
  EXPECT_EQ(classify_failure(ctx(std::nullopt, true, false, 2), strict), (FC{FC::Hold{"retries exhausted: E", std::nullopt}}));
  EXPECT_EQ(classify_failure(ctx(std::nullopt, false, true), strict),
            (FC{FC::Block{"optional node failed (blocked): E", std::nullopt}}));
  // Gives each setting another value, to show that the two zones are read independently and that
  // each decides between block and hold.
  strict.after_retry_exhaustion = l3::GradientZone::Blocked;
  strict.optional_node_failure = l3::GradientZone::Held;
  EXPECT_EQ(classify_failure(ctx(std::nullopt, true, false, 2), strict),
            (FC{FC::Block{"retries exhausted (2/2): E", std::nullopt}}));
  EXPECT_EQ(classify_failure(ctx(std::nullopt, false, true), strict),
            (FC{FC::Hold{"optional node failed (held): E", std::nullopt}}));
  // The zone comes from the kind of decision alone: a skip is Flagged and a retry is AutoApproved,
  // whatever text or counts they carry.
  EXPECT_EQ((FC{FC::Skip{"x"}}).zone(), l3::GradientZone::Flagged);
  EXPECT_EQ((FC{FC::Retry{1, 2}}).zone(), l3::GradientZone::AutoApproved);
}

TEST(PlanMonitor, ThePlainExecutorFormsOfSpecAndAnswer) {
  // Covers the empty cases as well: a missing system prompt is written as null and an empty tool
  // list as [], so no member is left out.
  const DesignedAgentSpec spec{"n", "d", {"a", "b"}, {}, std::nullopt, true};
  EXPECT_EQ(designed_spec_json(spec),
            R"({"name":"n","description":"d","capabilities":["a","b"],"tool_ids":[],"system_prompt":null,"is_novel":true})");
  // Text that parses as a JSON object becomes the node's output unchanged. Text that is not JSON
  // is kept whole under the key result, so plain words still give a JSON value and not an error.
  EXPECT_EQ(node_output_from_text(R"({"x":1})"), j(R"({"x":1})"));
  EXPECT_EQ(node_output_from_text("plain words"), j(R"({"result":"plain words"})"));
}

}  // namespace
}  // namespace verided::pellix::agents
