/*
 * Drives the end-of-run bookkeeping directly, without a runtime: the terminal transition, the
 * guard for active runs, and the assembly and writing of checkpoints. Fixture supplies in-memory
 * stores, some behind wrappers that can be switched to fail, and builds the services and context
 * that a transition takes. A test adjusts those, runs the coroutine to its end with run_task, then
 * inspects the stores, metrics, flag and captured log. Stores and flag keep their state between
 * transitions, so a test that needs a clean start creates a new Fixture.
 */
#include <gtest/gtest.h>

#include "support/test_nodes.hpp"
#include "engine/checkpoint_writer.hpp"
#include "engine/terminal_transition.hpp"
#include "workflow/workflow_builder.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"
#include "support/run_task.hpp"

namespace verided::engine {
namespace {

using async::testing::run_task;
namespace obs = verided::observability;
namespace async = verided::async;
namespace infra = verided::infra;
namespace workflow = verided::workflow;

// Uninstalls the sink on scope exit, so a failing ASSERT that returns early can't leave it
// installed for the next test.
struct Capture {
  std::shared_ptr<obs::CaptureSink> sink = obs::CaptureSink::install();
  ~Capture() { sink->uninstall(); }
  std::vector<obs::Event> with_message_prefix(std::string_view prefix) const {
    std::vector<obs::Event> out;
    for (auto& e : sink->events()) {
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // test.
      if (e.message.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }
};

// Real in-memory stores whose chosen operations fail instead.
class FlakyExecutions final : public infra::ExecutionStore {
 public:
  // The switches are read on each call, so a test can let one transition succeed and make the next
  // one fail on the same store.
  bool fail_get = false;
  bool fail_record = false;
  // Public so that tests can seed or read rows directly, even while a switch makes the wrapper
  // refuse.
  infra::InMemoryExecutionStore inner;
  async::Task<Result<void, infra::StoreError>> record(infra::ExecutionRecord r) override {
    if (fail_record) co_return unexpected(infra::StoreError::storage("disk full"));
    co_return co_await inner.record(std::move(r));
  }
  async::Task<Result<std::optional<infra::ExecutionRecord>, infra::StoreError>> get(std::string id) override {
    if (fail_get) co_return unexpected(infra::StoreError::storage("unreachable"));
    co_return co_await inner.get(std::move(id));
  }
  async::Task<Result<std::vector<infra::ExecutionRecord>, infra::StoreError>> search(infra::ExecutionQuery q) override {
    co_return co_await inner.search(std::move(q));
  }
  async::Task<Result<std::vector<infra::ExecutionRecord>, infra::StoreError>> list_recent(std::size_t n) override {
    co_return co_await inner.list_recent(n);
  }
  async::Task<Result<bool, infra::StoreError>> remove(std::string id) override { co_return co_await inner.remove(std::move(id)); }
};

// The switch affects only save and delete_run. Loading keeps working, which lets a test prove that
// checkpoints are still there after a refused purge.
class FlakyCheckpoints final : public infra::CheckpointStore {
 public:
  bool fail = false;
  infra::InMemoryCheckpointStore inner;
  async::Task<Result<std::string, infra::StoreError>> save(infra::WorkflowCheckpoint c) override {
    if (fail) co_return unexpected(infra::StoreError::storage("save refused"));
    co_return co_await inner.save(std::move(c));
  }
  async::Task<Result<std::optional<infra::WorkflowCheckpoint>, infra::StoreError>> load(std::string id) override {
    co_return co_await inner.load(std::move(id));
  }
  async::Task<Result<std::optional<infra::WorkflowCheckpoint>, infra::StoreError>> load_latest(std::string id) override {
    co_return co_await inner.load_latest(std::move(id));
  }
  async::Task<Result<std::vector<infra::WorkflowCheckpoint>, infra::StoreError>> list_incomplete() override {
    co_return co_await inner.list_incomplete();
  }
  async::Task<Result<void, infra::StoreError>> remove(std::string id) override { co_return co_await inner.remove(std::move(id)); }
  async::Task<Result<std::uint64_t, infra::StoreError>> delete_run(std::string id) override {
    if (fail) co_return unexpected(infra::StoreError::storage("delete refused"));
    co_return co_await inner.delete_run(std::move(id));
  }
  async::Task<Result<std::uint64_t, infra::StoreError>> gc(std::uint64_t age) override { co_return co_await inner.gc(age); }
};

// Both writes fail, while get_history succeeds and reports no record.
class FailingHistory final : public infra::HistoryStore {
 public:
  async::Task<Result<void, infra::StoreError>> record(infra::RunHistoryRecord) override {
    co_return unexpected(infra::StoreError::storage("history down"));
  }
  async::Task<Result<void, infra::StoreError>> append_node(std::string, infra::NodeHistoryRecord) override {
    co_return unexpected(infra::StoreError::storage("history down"));
  }
  async::Task<Result<std::optional<infra::RunHistoryRecord>, infra::StoreError>> get_history(std::string) override {
    co_return std::optional<infra::RunHistoryRecord>();
  }
};

// Holds what one transition needs. The flag is shared with the context, so a test can see whether
// the transition set it.
struct Fixture {
  std::shared_ptr<infra::InMemoryDlq> dlq = std::make_shared<infra::InMemoryDlq>();
  std::shared_ptr<FlakyExecutions> executions = std::make_shared<FlakyExecutions>();
  std::shared_ptr<infra::InMemoryHistoryStore> history = std::make_shared<infra::InMemoryHistoryStore>();
  std::shared_ptr<FlakyCheckpoints> checkpoints = std::make_shared<FlakyCheckpoints>();
  obs::RuntimeMetrics metrics;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

  // Gives both runs two checkpoints. "other" is there to show that purging "run" leaves a
  // different run alone.
  Fixture() {
    for (const char* run : {"run", "other"}) {
      auto c = infra::WorkflowCheckpoint::create(run, "h");
      (void)run_task(checkpoints->inner.save(c));
      // The same checkpoint is saved again under a known id, which the tests can look up later.
      // The saves take a copy of c, so it is still usable here.
      c.checkpoint_id = "second-" + std::string(run);
      (void)run_task(checkpoints->inner.save(c));
    }
  }

  // Redaction and classification keep their defaults; a test that needs others changes the
  // returned copy before passing it to run.
  TerminalServices services() {
    TerminalServices s;
    s.dead_letters = dlq;
    s.executions = executions;
    s.history = history;
    s.checkpoints = checkpoints;
    // A raw pointer into this fixture, which must therefore outlive the transition. It does,
    // because run blocks until the transition has finished.
    s.metrics = &metrics;
    s.debug = true;
    return s;
  }

  // Describes a run with one finished node out of two. Outcome and error are independent
  // parameters, so a test can also pair a failure with no error text.
  TerminalContext context(TerminalOutcome outcome, std::optional<std::string> error) {
    TerminalContext c;
    c.run_id = "run";
    c.workflow_hash = "h";
    c.started_at = "2024-01-01T00:00:00Z";
    c.inputs = core::ValueMap{{"in", 1}};
    // Outputs are supplied through a callback instead of a ready value. The lambda captures
    // nothing, so its coroutine doesn't depend on the closure staying alive.
    c.snapshot_outputs = []() -> async::Task<infra::NodeOutputs> {
      infra::NodeOutputs out;
      out["a"] = core::ValueMap{{"secret", "s"}, {"plain", 2}};
      co_return out;
    };
    c.node_records = std::make_shared<infra::RunNodeRecords>();
    infra::NodeHistoryRecord n;
    n.node_id = "a";
    n.status = infra::NodeRunStatus::Completed;
    // The {1, 0} tallies stored with this node are what the history record must later report for
    // the whole run.
    c.node_records->upsert(n, {1, 0});
    c.metadata = {{"team", "b"}};
    c.node_count = 2;
    c.duration_us = 1500;
    c.outcome = outcome;
    c.error = std::move(error);
    c.terminal_flag = flag;
    return c;
  }

  Result<void, TerminalRecordFailure> run(TerminalServices s, TerminalContext c) {
    return run_task(record_terminal_transition(std::move(s), std::move(c)));
  }
  // Counts by the known id only, so the answer is 1 while the checkpoints of "run" exist and 0
  // after a purge. It reads the inner store, so the failure switch has no influence.
  std::size_t run_checkpoints() const {
    std::size_t n = 0;
    for (const char* id : {"second-run"}) n += run_task(checkpoints->inner.load(id))->has_value();
    return n;
  }
};

TEST(TerminalTransition, EachOutcomeWritesItsRecords) {
  // purged is the text expected in the record's metadata, while purges says whether the
  // checkpoints must really be gone.
  struct Case {
    TerminalOutcome outcome;
    const char* text;
    std::optional<std::string> error;
    bool dead_letter;
    infra::ExecutionStatus status;
    const char* purged;
    bool purges;
  };
  // Status alone doesn't tell the outcomes apart. A timeout is stored as Failed, and both
  // cancellations as Cancelled, yet only a cancellation by request purges checkpoints, and only
  // the one by drain leaves a dead letter.
  const Case cases[] = {
      {TerminalOutcome::Completed, "completed", std::nullopt, false, infra::ExecutionStatus::Completed, "false", false},
      {TerminalOutcome::Failed, "failed", "node 'a' failed", true, infra::ExecutionStatus::Failed, "false", false},
      {TerminalOutcome::TimedOut, "timed_out", "workflow execution timed out after 600s", true, infra::ExecutionStatus::Failed, "false",
       false},
      {TerminalOutcome::CancelledByRequest, "cancelled_by_request", "workflow execution was cancelled", false, infra::ExecutionStatus::Cancelled,
       "true", true},
      {TerminalOutcome::CancelledByDrain, "cancelled_by_drain", "workflow execution was cancelled: runtime drain timeout expired", true,
       infra::ExecutionStatus::Cancelled, "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new fixture for each row, since a dead letter, a purge or a set flag from one outcome
    // would falsify the next.
    Fixture f;
    ASSERT_TRUE(f.run(f.services(), f.context(c.outcome, c.error)));
    EXPECT_TRUE(f.flag->load());
    EXPECT_EQ(*run_task(f.dlq->len()), c.dead_letter ? 1u : 0u);

    // One dereference unwraps the store result and the other the optional. The record is copied
    // out before the temporary goes away.
    const auto record = **run_task(f.executions->get("run"));
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.metadata.at("verided_terminal_outcome"), c.text);
    EXPECT_EQ(record.metadata.at("verided_checkpoint_purged"), c.purged);
    // The kill marker appears only together with a purge, and it must carry the same timestamp as
    // completed_at.
    EXPECT_EQ(record.metadata.contains("verided_run_killed_at"), c.purges);
    if (c.purges) {
      EXPECT_EQ(record.metadata.at("verided_run_killed_at"), *record.completed_at);
    }
    EXPECT_EQ(record.error, c.error);
    EXPECT_EQ(record.duration_us, 1500u);
    EXPECT_EQ(record.node_count, 2u);
    EXPECT_EQ(record.started_at, "2024-01-01T00:00:00Z");

    const auto history = **run_task(f.history->get_history("run"));
    EXPECT_EQ(history.status, c.status);
    ASSERT_EQ(history.nodes.size(), 1u);
    EXPECT_EQ(history.tallies, (infra::RedactionTallies{1, 0}));
    EXPECT_EQ(history.completed_at, record.completed_at);
    // This key is written only when the execution record was refused, so it must be absent after a
    // normal transition.
    EXPECT_FALSE(history.metadata.contains("verided_execution_record_not_written"));

    EXPECT_EQ(f.run_checkpoints(), c.purges ? 0u : 1u);
    EXPECT_TRUE(*run_task(f.checkpoints->inner.load("second-other")));  // other runs are never touched
  }
}

TEST(TerminalTransition, DeadLetterPayloadFollowsRedaction) {
  {
    Fixture f;  // redaction on, no classification: nothing of the run's data leaves
    ASSERT_TRUE(f.run(f.services(), f.context(TerminalOutcome::TimedOut, "workflow execution timed out after 600s")));
    const auto entry = **run_task(f.dlq->pop());
    EXPECT_EQ(entry.error, "workflow execution timed out after 600s");
    EXPECT_TRUE(entry.inputs.empty());
    EXPECT_TRUE(entry.partial_results.empty());
    EXPECT_EQ(entry.retry_count, 0u);
    EXPECT_EQ(entry.run_id, "run");
    EXPECT_EQ(entry.id.size(), 36u);
    // The dead letter and the execution record must share one end time, so the clock can't be read
    // separately for each.
    EXPECT_EQ(entry.failed_at, *(*run_task(f.executions->get("run")))->completed_at);
  }
  {
    Fixture f;  // redaction off: everything
    auto s = f.services();
    s.redact_dead_letters = false;
    // With no error given, the entry gets a fallback text that names the outcome, so its error is
    // never blank.
    ASSERT_TRUE(f.run(s, f.context(TerminalOutcome::Failed, std::nullopt)));
    const auto entry = **run_task(f.dlq->pop());
    EXPECT_EQ(entry.error, "terminal outcome failed carried no error");
    EXPECT_EQ(entry.inputs, (core::ValueMap{{"in", 1}}));
    EXPECT_EQ(entry.partial_results.at("a"), (core::ValueMap{{"secret", "s"}, {"plain", 2}}));
  }
  {
    Fixture f;  // redaction on with a classification: outputs with the classified keys masked
    auto s = f.services();
    // A classification lets outputs through with the listed keys masked: secret becomes [REDACTED]
    // while plain keeps its 2. Inputs are still withheld.
    s.classification = std::make_shared<infra::OutputClassification>(infra::OutputClassification{{"secret"}, {}});
    ASSERT_TRUE(f.run(s, f.context(TerminalOutcome::Failed, "x")));
    const auto entry = **run_task(f.dlq->pop());
    EXPECT_TRUE(entry.inputs.empty());
    EXPECT_EQ(entry.partial_results.at("a"), (core::ValueMap{{"secret", "[REDACTED]"}, {"plain", 2}}));
  }
}

TEST(TerminalTransition, MergesOverTheStartRowUnlessItCannotBeRead) {
  Fixture f;
  infra::ExecutionRecord start;
  start.run_id = "run";
  // One key exists only on the start row and the other clashes with the context, which sets team
  // to "b". After the merge the first must survive and the second must have the context's value.
  start.metadata = {{"verided_run_killed_at", "2024-01-01T00:00:05Z"}, {"team", "a"}};
  (void)run_task(f.executions->inner.record(start));
  ASSERT_TRUE(f.run(f.services(), f.context(TerminalOutcome::Completed, std::nullopt)));
  auto merged = (**run_task(f.executions->get("run"))).metadata;
  EXPECT_EQ(merged.at("verided_run_killed_at"), "2024-01-01T00:00:05Z");
  EXPECT_EQ(merged.at("team"), "b");

  // Installed only now, so the log holds just the second transition. The start row is then put
  // back, because the first transition has overwritten it.
  Capture capture;
  (void)run_task(f.executions->inner.record(start));
  // With the start row unreadable there is nothing to merge with. The record is still written from
  // the context alone, so the earlier kill marker disappears and the loss is logged as an error.
  f.executions->fail_get = true;
  ASSERT_TRUE(f.run(f.services(), f.context(TerminalOutcome::Completed, std::nullopt)));
  // Read from the inner store, since the wrapper's get is still refusing.
  auto replaced = (**run_task(f.executions->inner.get("run"))).metadata;
  EXPECT_EQ(replaced, (std::map<std::string, std::string>{{"team", "b"},
                                                          {"verided_checkpoint_purged", "false"},
                                                          {"verided_terminal_outcome", "completed"}}));
  auto errors = capture.with_message_prefix("execution_store.get(terminal) failed");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].field("operation"), "get");
  EXPECT_EQ(*errors[0].field("error"), "storage error: unreachable");
}

// A refused execution record is the failure that the transition returns to its caller. The flag,
// the purge and the history entry must still happen.
TEST(TerminalTransition, RefusedRecordIsReportedAndEverythingElseStillRuns) {
  Capture capture;
  Fixture f;
  f.executions->fail_record = true;
  auto r = f.run(f.services(), f.context(TerminalOutcome::CancelledByRequest, "workflow execution was cancelled"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().run_id, "run");
  EXPECT_EQ(r.error().source.message(), "storage error: disk full");
  // The row that would have held the kill marker was never written, so the error hands the
  // timestamp back to the caller.
  ASSERT_TRUE(r.error().killed_at);
  // Twenty characters is the length of a timestamp such as 2024-01-01T00:00:05Z.
  EXPECT_EQ(r.error().killed_at->size(), 20u);
  EXPECT_TRUE(f.flag->load());
  EXPECT_EQ(f.run_checkpoints(), 0u);  // still purged

  auto errors = capture.with_message_prefix("execution_store.record(terminal) FAILED");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].field("kill_marker_lost"), "true");
  EXPECT_EQ(*errors[0].field("outcome"), "cancelled_by_request");
  const auto history = **run_task(f.history->get_history("run"));
  // History carries the reason for the refusal, so it has to be recorded after the execution
  // record has been attempted.
  EXPECT_EQ(history.metadata.at("verided_execution_record_not_written"), "storage error: disk full");
  EXPECT_EQ(history.metadata.at("team"), "b");
}

// Failures of the dead letter queue, the history store and the purge are logged, but the
// transition still returns success.
TEST(TerminalTransition, BestEffortFailuresAreCountedAndLogged) {
  Capture capture;
  Fixture f;
  auto s = f.services();
  s.dead_letters = std::make_shared<infra::InMemoryDlq>(0);  // always full
  s.history = std::make_shared<FailingHistory>();
  // A Failed outcome purges nothing, so this switch should go unnoticed here; the single purge
  // message counted at the end depends on that.
  f.checkpoints->fail = true;
  ASSERT_TRUE(f.run(s, f.context(TerminalOutcome::Failed, "node 'a' failed")));
  EXPECT_EQ(f.metrics.dlq_push_failed(), 1u);
  auto dlq = capture.with_message_prefix("failed to push terminal execution to the dead letter queue");
  ASSERT_EQ(dlq.size(), 1u);
  EXPECT_EQ(*dlq[0].field("error"), "dead letter queue is full (capacity: 0)");
  EXPECT_EQ(capture.with_message_prefix("history_store.record(terminal) failed; continuing").size(), 1u);
  EXPECT_TRUE(*run_task(f.executions->get("run")));  // the record was still written

  // A purge that fails leaves the checkpoints resumable and says so.
  Fixture g;
  g.checkpoints->fail = true;
  ASSERT_TRUE(g.run(g.services(), g.context(TerminalOutcome::CancelledByRequest, "workflow execution was cancelled")));
  EXPECT_EQ(g.metrics.checkpoint_purge_failed(), 1u);
  EXPECT_EQ(g.run_checkpoints(), 1u);
  // The capture spans both fixtures, so a count of 1 also shows that the Failed run above
  // attempted no purge that failed.
  EXPECT_EQ(capture.with_message_prefix("checkpoint purge FAILED").size(), 1u);
}

TEST(TerminalTransition, WithoutStoresOnlyTheFlagAndTheDebugEvent) {
  Capture capture;
  Fixture f;
  // Nothing but debug is set. Even a cancellation by request, which would otherwise purge, must
  // get through without stores.
  TerminalServices bare;
  bare.debug = true;
  ASSERT_TRUE(f.run(bare, f.context(TerminalOutcome::CancelledByRequest, "workflow execution was cancelled")));
  EXPECT_TRUE(f.flag->load());
  auto events = capture.sink->events_for("verided_core::runtime");
  // Exactly one event means that absent services are passed over without a warning.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "recording terminal transition");
  EXPECT_EQ(*events[0].field("reattach"), "false");
  EXPECT_EQ(*events[0].field("outcome"), "cancelled_by_request");
}

// The guard acts when its scope closes. A flag that is already true means the transition ran, so
// the guard only calls the removal callback.
TEST(ActiveRunGuard, ReportsOnlyRunsThatEndedWithoutTheirTransition) {
  Capture capture;
  obs::RuntimeMetrics metrics;
  int removed = 0;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  { ActiveRunGuard guard("done", flag, &metrics, [&] { ++removed; }); }
  EXPECT_EQ(metrics.workflows_abandoned(), 0u);
  // With the flag still false, the guard also counts the run as abandoned and logs an error with
  // its id.
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  { ActiveRunGuard guard("dropped", dropped, &metrics, [&] { ++removed; }); }
  // The callback ran for both guards, so removal doesn't depend on the flag.
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(metrics.workflows_abandoned(), 1u);
  auto errors = capture.with_message_prefix("run ended without a terminal record");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].field("run_id"), "dropped");
  EXPECT_NE(errors[0].message.find("cancel the run or give ExecuteOpts a time_limit"), std::string::npos);
}

// Nodes are added as c, b, a but connected a to b to c, so the order a, b, c can come only from
// the levels and not from insertion. Returns null when the build fails, which the caller must
// check.
std::shared_ptr<const workflow::Workflow> three_levels() {
  auto registry = workflow::testing::test_registry();
  workflow::WorkflowBuilder b;
  b.add_node("NoOpNode", "c", {}).add_node("NoOpNode", "b", {}).add_node("NoOpNode", "a", {});
  b.connect("a", "out", "b", "in").connect("b", "out", "c", "in");
  auto wf = std::move(b).build(*registry);
  return wf ? *wf : nullptr;
}

TEST(CheckpointAssembly, PendingInLevelOrderAndSkipsSorted) {
  auto wf = three_levels();
  ASSERT_TRUE(wf);
  // c is listed before b on purpose, to show that the assembled skip record is sorted by node id.
  SkipTable skipped{{"c", SkipReason::transitively_gated("b")}, {"b", SkipReason::gate_closed()}};
  InertGates inert;
  inert.ids.insert("g");
  // With no outputs, all three nodes are pending. An empty set of inert gates is still stored as a
  // complete list, not left out.
  auto none = assemble_checkpoint("run", *wf, "h", {}, {}, {}, core::ValueMap{{"i", 1}}, 0, std::nullopt);
  EXPECT_EQ(none.pending_node_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(none.gate_record->inert_gates, infra::InertGates::complete());

  // Having an output is what takes a node off the pending list: a has one and goes, while b and c
  // stay.
  OutputTable done{{"a", core::ValueMap{{"x", 1}}}};
  auto c = assemble_checkpoint("run", *wf, "h", done, skipped, inert, core::ValueMap{{"i", 1}}, 1,
                               infra::CheckpointCyclePosition{0, 3});
  auto d = assemble_checkpoint("run", *wf, "h", done, skipped, inert, core::ValueMap{{"i", 1}}, 1,
                               infra::CheckpointCyclePosition{0, 3});
  EXPECT_EQ(c.pending_node_ids, (std::vector<std::string>{"b", "c"}));  // skipped nodes stay pending
  EXPECT_EQ(c.completed_nodes.at("a"), (core::ValueMap{{"x", 1}}));
  EXPECT_EQ(c.gate_record->skipped.begin()->first, "b");
  EXPECT_EQ(c.gate_record->inert_gates, infra::InertGates::complete({"g"}));
  EXPECT_EQ(c.version, 2u);
  // Both checkpoints were assembled from identical arguments, so the id must be made anew on each
  // call. Copying id and time across then allows a comparison of everything else.
  EXPECT_NE(c.checkpoint_id, d.checkpoint_id);
  d.checkpoint_id = c.checkpoint_id;
  d.created_at = c.created_at;
  EXPECT_EQ(c, d);  // the same state differs only in id and time
}

TEST(CheckpointWriting, BestEffortWithOneWarningPerFailedWrite) {
  Capture capture;
  auto store = std::make_shared<FlakyCheckpoints>();
  auto c = infra::WorkflowCheckpoint::create("r", "h");
  run_task(write_checkpoint(store, c));
  EXPECT_TRUE(*run_task(store->inner.load(c.checkpoint_id)));
  // A null store means checkpointing is off. The call must do nothing and log nothing, as the
  // single warning counted below confirms.
  run_task(write_checkpoint(nullptr, c));
  // Switched on only after the first write has succeeded, so just the last write is refused. The
  // refusal shows up as a warning, not as an error to the caller.
  store->fail = true;
  run_task(write_checkpoint(store, infra::WorkflowCheckpoint::create("r", "h")));
  auto warnings = capture.with_message_prefix("failed to write workflow checkpoint (best-effort, continuing)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("run_id"), "r");
  EXPECT_EQ(*warnings[0].field("error"), "storage error: save refused");
  EXPECT_EQ(warnings[0].level, obs::Level::Warn);
}

}  // namespace
}  // namespace verided::engine
