// The monitor's event log in its JSON form, and the outcome derived by replaying a log
// against its plan: each rule that decides, in order, and the outcome's two JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "pellix/agents/monitor/outcome.hpp"

namespace verided::pellix::agents {
namespace {

namespace ev = monitor_event;
using core::json::Json;

// Builds a plan from pairs of node id and optional flag, keeping the given order. Ids are passed
// on unchecked, so a case can repeat one: {"a", "a"} gives two nodes with the same id, which the
// duplicate-id row below depends on.
ComposedPlan plan_of(std::vector<std::pair<std::string, bool>> nodes) {
  ComposedPlan plan{"p", {}, {}};
  for (auto& [id, optional] : nodes) plan.nodes.push_back(ComposedNode{id, 0, "do " + id, optional, nullptr});
  return plan;
}

// The text must be valid JSON, because the value is taken without looking at the parse result
// first.
Json results_of(std::string_view text) { return core::json::parse(text).value(); }

// These helpers return MonitorEvent rather than the event's own struct, so that calls can be mixed
// freely in one brace list. The error text "boom" that failed() sets appears in none of the
// expected outcomes: a replay takes a node's state from such an event, not its message.
MonitorEvent started(std::string id) { return ev::NodeStarted{std::move(id)}; }
MonitorEvent completed(std::string id) { return ev::NodeCompleted{std::move(id)}; }
MonitorEvent failed(std::string id) { return ev::NodeFailed{std::move(id), "boom"}; }
MonitorEvent skipped(std::string id) { return ev::NodeSkipped{std::move(id)}; }
// The payload may be any JSON value, not just an object, which lets one row below complete a plan
// with the array [1,2].
MonitorEvent done(std::string_view results) { return ev::PlanCompleted{results_of(results)}; }

// Compares exact text, so the order of members counts as well as their values. The inputs are
// picked to show mistakes: the objective holds quotes that must be escaped, 1.0 must keep its
// decimal, and SpecsDesigned{1, 2} must give spawn_count 1 and inline_count 2, which a swap would
// reverse.
TEST(MonitorEvents, EveryKindWritesTypeFirstThenItsMembersInOrder) {
  // The two ids differ so that GovernanceHold would show a mix-up of its held_id and agent_id.
  const auto agent = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  const auto held = core::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
  const std::vector<std::pair<MonitorEvent, std::string>> cases = {
      {ev::DecompositionStarted{"ship \"it\""}, R"({"type":"decomposition_started","objective":"ship \"it\""})"},
      {ev::SubtasksProduced{3}, R"({"type":"subtasks_produced","count":3})"},
      {ev::SpecsDesigned{1, 2}, R"({"type":"specs_designed","spawn_count":1,"inline_count":2})"},
      {ev::PlanComposed{2, 1}, R"({"type":"plan_composed","node_count":2,"edge_count":1})"},
      {ev::NodeFailed{"node-0", "x"}, R"({"type":"node_failed","node_id":"node-0","error":"x"})"},
      {ev::GradientClassified{"node-0", l3::GradientZone::Held},
       R"({"type":"gradient_classified","node_id":"node-0","action":"Held"})"},
      {ev::RecoveryStarted{1, "node-0"}, R"({"type":"recovery_started","cycle":1,"node_id":"node-0"})"},
      {ev::RecoveryCompleted{1, 2}, R"({"type":"recovery_completed","cycle":1,"action_count":2})"},
      {ev::RecoveryProposed{1, 2}, R"({"type":"recovery_proposed","cycle":1,"action_count":2})"},
      {ev::RecoveryApplied{1, 0, 1}, R"({"type":"recovery_applied","cycle":1,"applied_count":0,"held_count":1})"},
      {ev::PlanHeld{HeldReason{HeldReason::ExecutionUnresolved{"node-1", UnresolvedCause::AccountingPending}}},
       R"({"type":"plan_held","reason":{"code":"execution_unresolved","node_id":"node-1","reason":"accounting_pending"}})"},
      {ev::PlanHeld{HeldReason{HeldReason::RecoveryNotApplied{"node-1", 2, 0}}},
       R"({"type":"plan_held","reason":{"code":"recovery_not_applied","node_id":"node-1","cycle":2,"action_count":0}})"},
      {ev::PlanHeld{HeldReason{HeldReason::RecoveryUnsupported{"node-1", "add_node"}}},
       R"({"type":"plan_held","reason":{"code":"recovery_unsupported","node_id":"node-1","action_kind":"add_node"}})"},
      {ev::PlanHeld{HeldReason{HeldReason::RecoveryRefusedByEffect{"node-1", "retry_node", RecoveryEffect::Unreconciled}}},
       R"({"type":"plan_held","reason":{"code":"recovery_refused_by_effect","node_id":"node-1","action_kind":"retry_node","effect":"unreconciled"}})"},
      {ev::PlanRefused{{RefusalCode::GradientBlocked, "node-0"}},
       R"({"type":"plan_refused","reason":{"code":"gradient_blocked","node_id":"node-0"}})"},
      {done(R"({"node-1":2,"node-0":{"b":1,"a":[]}})"),
       R"({"type":"plan_completed","results":{"node-0":{"a":[],"b":1},"node-1":2}})"},
      {ev::PlanFailed{"gone"}, R"({"type":"plan_failed","reason":"gone"})"},
      {ev::BudgetWarning{"financial", 1.0, "blocked"},
       R"({"type":"budget_warning","dimension":"financial","usage_pct":1.0,"zone":"blocked"})"},
      {ev::GovernanceCascade{agent, 3, "DerelictionCritical"},
       R"({"type":"governance_cascade","source_agent":"11111111-2222-4333-8444-555555555555","affected_count":3,"trigger":"DerelictionCritical"})"},
      {ev::GovernanceHold{held, agent, "node-0"},
       R"({"type":"governance_hold","held_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","agent_id":"11111111-2222-4333-8444-555555555555","node_id":"node-0"})"},
      {ev::GovernanceContextInjected{"node-0", GovernanceSnapshot{62.5, 10, 50.0, 1, 2, 0, 1, 0}},
       R"({"type":"governance_context_injected","node_id":"node-0","snapshot":{"budget_remaining_pct":62.5,"budget_consumed_microdollars":10,"plan_progress_pct":50.0,"nodes_completed":1,"nodes_total":2,"held_actions_count":0,"active_agents_count":1,"cascade_events_count":0}})"},
  };
  // In the plan_completed row the payload is written with node-1 before node-0 and b before a, yet
  // both levels come out sorted. The event's own members are not sorted: type stays ahead of
  // results.
  for (const auto& [event, json] : cases) EXPECT_EQ(event.to_json(), json);
  EXPECT_EQ(events_json({started("a"), completed("a")}),
            R"([{"type":"node_started","node_id":"a"},{"type":"node_completed","node_id":"a"}])");
  // An empty log is still a JSON array, not an empty text.
  EXPECT_EQ(events_json({}), "[]");
}

// One row of the replay table: a plan, the log to replay against it, and the exact text expected.
struct OutcomeCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> nodes;
  std::vector<MonitorEvent> events;
  std::string outcome;  // the text form
};

// A replay stops at the first rule that decides, so many rows break a later rule too. The order
// is: empty plan, missing terminal, conflicting terminals, node evidence, then what the terminal
// itself says. A completion must further pass the recovery and output checks. So duplicate ids win
// over a PlanFailed that would otherwise give status failed, and an event after the terminal is a
// conflict even when it is only a node start.
TEST(MonitorOutcome, EachRuleDecidesInItsOrder) {
  // node-0 is required and node-1 optional. The same sequence of started, failed, skipped is
  // therefore invalid evidence for node-0 but accepted for node-1.
  const std::vector<std::pair<std::string, bool>> two = {{"node-0", false}, {"node-1", true}};
  // A node may start again after a failure, but not while it is running, and may not complete
  // before it starts. A proposed cycle counts as applied only if a RecoveryApplied with the same
  // cycle has a count above 0: proposal 2 with application 1 fails, and so does application {1, 0,
  // 1}. The results must name exactly the completed nodes, so a missing node-1, a skipped node-1
  // and a payload that is no object all give invalid_output_evidence.
  const std::vector<OutcomeCase> cases = {
      {"no nodes, even with a completion", {}, {done("{}")}, R"({"status":"undetermined","reason":"empty_plan"})"},
      {"no terminal", two, {started("node-0")}, R"({"status":"undetermined","reason":"missing_terminal"})"},
      {"terminal not last", two, {ev::PlanFailed{"x"}, started("node-0")},
       R"({"status":"undetermined","reason":"conflicting_terminals"})"},
      {"two terminals", two, {ev::PlanFailed{"x"}, done("{}")},
       R"({"status":"undetermined","reason":"conflicting_terminals"})"},
      {"duplicate node ids", {{"a", false}, {"a", false}}, {ev::PlanFailed{"x"}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"completed before started", two, {completed("node-0"), ev::PlanFailed{"x"}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"started twice", two, {started("node-0"), started("node-0"), ev::PlanFailed{"x"}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"unknown node", two, {started("node-9"), ev::PlanFailed{"x"}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"required node skipped", two, {started("node-0"), failed("node-0"), skipped("node-0"), ev::PlanFailed{"x"}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"failed needs no node check", two, {ev::PlanFailed{"why"}}, R"({"status":"failed","reason":"why"})"},
      {"refused names a plan node", two, {ev::PlanRefused{{RefusalCode::NodeEntryDenied, "node-1"}}},
       R"({"status":"refused","reason":{"code":"node_entry_denied","node_id":"node-1"}})"},
      {"refused names another node", two, {ev::PlanRefused{{RefusalCode::NodeEntryDenied, "node-7"}}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"held names a plan node", two,
       {started("node-0"), failed("node-0"), ev::PlanHeld{HeldReason{HeldReason::RecoveryNotApplied{"node-0", 1, 2}}}},
       R"({"status":"held","reason":{"code":"recovery_not_applied","node_id":"node-0","cycle":1,"action_count":2}})"},
      {"held names another node", two, {ev::PlanHeld{HeldReason{HeldReason::RecoveryUnsupported{"zz", "add_node"}}}},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"all completed", two,
       {started("node-0"), completed("node-0"), started("node-1"), completed("node-1"),
        done(R"({"node-0":1,"node-1":"b"})")},
       R"({"status":"completed","results":{"node-0":1,"node-1":"b"},"completed_nodes":2,"skipped_nodes":0})"},
      {"failed, retried, completed; optional skipped", two,
       {started("node-0"), failed("node-0"), ev::RecoveryProposed{1, 1}, ev::RecoveryApplied{1, 1, 0},
        started("node-0"), completed("node-0"), started("node-1"), failed("node-1"), skipped("node-1"),
        done(R"({"node-0":1})")},
       R"({"status":"completed","results":{"node-0":1},"completed_nodes":1,"skipped_nodes":1})"},
      {"proposal of an unapplied cycle", two,
       {started("node-0"), completed("node-0"), started("node-1"), completed("node-1"), ev::RecoveryProposed{2, 1},
        ev::RecoveryApplied{1, 1, 0}, done(R"({"node-0":1,"node-1":1})")},
       R"({"status":"undetermined","reason":"unapplied_recovery"})"},
      {"proposal applied with count 0", two,
       {started("node-0"), completed("node-0"), started("node-1"), completed("node-1"), ev::RecoveryProposed{1, 1},
        ev::RecoveryApplied{1, 0, 1}, done(R"({"node-0":1,"node-1":1})")},
       R"({"status":"undetermined","reason":"unapplied_recovery"})"},
      {"a node still failed", two,
       {started("node-0"), completed("node-0"), started("node-1"), failed("node-1"), done(R"({"node-0":1})")},
       R"({"status":"undetermined","reason":"invalid_node_evidence"})"},
      {"results lack a completed node", two,
       {started("node-0"), completed("node-0"), started("node-1"), completed("node-1"), done(R"({"node-0":1})")},
       R"({"status":"undetermined","reason":"invalid_output_evidence"})"},
      {"results name a skipped node", two,
       {started("node-0"), completed("node-0"), started("node-1"), failed("node-1"), skipped("node-1"),
        done(R"({"node-1":1})")},
       R"({"status":"undetermined","reason":"invalid_output_evidence"})"},
      {"results not an object", two,
       {started("node-0"), completed("node-0"), started("node-1"), completed("node-1"), done("[1,2]")},
       R"({"status":"undetermined","reason":"invalid_output_evidence"})"},
  };
  for (const auto& c : cases) {
    // The error argument is nullopt in every row, including those that end failed, refused or
    // held. What success() answers must therefore come from the replayed outcome and not from the
    // absence of an error.
    const MonitorResult result(plan_of(c.nodes), c.events, std::nullopt, 0);
    EXPECT_EQ(result.outcome_json_text(), c.outcome) << c.name;
    EXPECT_EQ(result.success(), result.outcome().is_completed()) << c.name;
    // Compared as parsed values, not as text, because the two forms order their members
    // differently.
    EXPECT_EQ(result.outcome_json(), core::json::parse(c.outcome).value()) << c.name;
  }
}

TEST(MonitorOutcome, TheResultReportsItsRecord) {
  // The log holds no recovery event while the last argument says 2 cycles. The repr below must
  // show 2, so the count is taken as given and not worked out from the log.
  const MonitorResult result(plan_of({{"node-0", false}}),
                             {started("node-0"), completed("node-0"), done(R"({"node-0":true})")}, std::nullopt, 2);
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.event_count(), 3u);
  EXPECT_EQ(result.repr(), "OrchMonitorResult(success=True, events=3, recovery_cycles=2)");
  // The JSON value sorts its members; the text form keeps status first.
  EXPECT_EQ(result.outcome_json().dump(), R"({"completed_nodes":1,"results":{"node-0":true},"skipped_nodes":0,"status":"completed"})");
}

// The scan takes the span by reference and moves its start past the event that decided, so a
// second call continues where the first one stopped. Callers that need the whole log again must
// keep their own span.
TEST(OutcomePredicates, TheCursorStopsAfterTheEventThatDecided) {
  const std::vector<MonitorEvent> log = {ev::RecoveryProposed{1, 1}, started("a"), ev::RecoveryProposed{2, 1},
                                         completed("a"), ev::RecoveryProposed{4, 1}};
  // Only cycle 1 is listed. The scan passes proposal 1 and the node start, then stops at proposal
  // 2, leaving two of the five events.
  const std::vector<std::uint32_t> applied{1};
  std::span<const MonitorEvent> cursor(log);
  EXPECT_TRUE(outcome_predicates::any_unlisted_recovery_from(cursor, applied));
  ASSERT_EQ(cursor.size(), 2u);  // after the cycle-2 proposal
  // Comparing addresses shows that the cursor still views the log itself, so the log has to
  // outlive it.
  EXPECT_EQ(&cursor.front(), &log[3]);
  // The second call passes the completion and decides on cycle 4, which is the last event.
  EXPECT_TRUE(outcome_predicates::any_unlisted_recovery_from(cursor, applied));
  EXPECT_TRUE(cursor.empty());  // the last event decided
  // With nothing left to read the answer is false, so an empty cursor alone does not tell whether
  // the last event decided or the scan ran out.
  EXPECT_FALSE(outcome_predicates::any_unlisted_recovery_from(cursor, applied));

  std::span<const MonitorEvent> all_applied(log);
  // The list is given as 4, 2, 1 while the log proposes 1, 2, 4: the cycles need not be listed in
  // log order.
  EXPECT_FALSE(outcome_predicates::any_unlisted_recovery_from(all_applied, std::vector<std::uint32_t>{4, 2, 1}));
  EXPECT_TRUE(all_applied.empty());  // ran out
}

// These forms leave their input as it was, so the same log and table can be asked several times in
// a row.
TEST(OutcomePredicates, AnswerWithoutChangingAnything) {
  const std::vector<MonitorEvent> log = {ev::RecoveryProposed{1, 1}, ev::RecoveryProposed{3, 1}};
  EXPECT_TRUE(outcome_predicates::any_unlisted_recovery(log, std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(outcome_predicates::any_unlisted_recovery(log, std::vector<std::uint32_t>{3, 1}));
  // Completed and Skipped both count as done for the state scan, but only Completed satisfies the
  // key scan. That is why this table passes the first check while a result for b fails the second.
  NodeReplayTable table = {{"a", {false, ReplayState::Completed}}, {"b", {true, ReplayState::Skipped}}};
  EXPECT_FALSE(outcome_predicates::any_state_outside_done(table));
  // An empty table has no state that could be outside, so the answer is false.
  EXPECT_FALSE(outcome_predicates::any_state_outside_done({}));
  EXPECT_TRUE(outcome_predicates::any_key_not_completed(results_of(R"({"b":1})").as_object(), table));
  EXPECT_TRUE(outcome_predicates::any_key_not_completed(results_of(R"({"zz":1})").as_object(), table));
  EXPECT_FALSE(outcome_predicates::any_key_not_completed(results_of(R"({})").as_object(), {}));
  // Changed only after the key checks above, which need b to be skipped. One running node is
  // enough to turn the state scan's answer.
  table["b"].state = ReplayState::Running;
  EXPECT_TRUE(outcome_predicates::any_state_outside_done(table));
}

// In each table one entry alone decides: a stays completed throughout, so the answer follows b's
// state or the extra key.
TEST(OutcomePredicates, EdgesOfTheStateAndKeyScans) {
  const NodeReplayTable done = {{"a", {false, ReplayState::Completed}}, {"b", {true, ReplayState::Skipped}}};
  struct StateCase {
    const char* name;
    ReplayState b_state;
    bool outside;
  };
  const StateCase states[] = {
      {"skipped", ReplayState::Skipped, false},
      {"completed", ReplayState::Completed, false},
      {"failed", ReplayState::Failed, true},
      {"pending", ReplayState::Pending, true},
  };
  for (const auto& c : states) {
    // Each row works on a fresh copy, so the state set for one row cannot reach the next.
    NodeReplayTable table = done;
    table["b"].state = c.b_state;
    EXPECT_EQ(outcome_predicates::any_state_outside_done(table), c.outside) << c.name;
  }
  struct KeyCase {
    const char* name;
    const char* results;
    // A pointer, so that rows can share a table without copying it; both tables are declared
    // before the rows and outlive them.
    const NodeReplayTable* table;
    bool not_completed;
  };
  const NodeReplayTable empty;
  // In the missing-node row a is completed and zz is unknown, so one bad key is enough. Against an
  // empty table even a is unknown.
  const KeyCase keys[] = {
      {"no keys", R"({})", &done, false},
      {"completed node", R"({"a":1})", &done, false},
      {"missing node", R"({"a":1,"zz":2})", &done, true},
      {"any key against no nodes", R"({"a":1})", &empty, true},
  };
  for (const auto& c : keys) {
    EXPECT_EQ(outcome_predicates::any_key_not_completed(results_of(c.results).as_object(), *c.table), c.not_completed)
        << c.name;
  }
}

}  // namespace
}  // namespace verided::pellix::agents
