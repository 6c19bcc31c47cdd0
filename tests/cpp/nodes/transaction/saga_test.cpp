// Sagas: the step node's execute and compensate on the shared step registry, and the
// coordinator's books, its compensation of completed steps newest first through the step
// node, and the snapshots it hands a saga state store placed among the context's typed
// extensions.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nodes/transaction/internal/saga_step.hpp"
#include "nodes/transaction/saga_state_store.hpp"
#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "support/event_capture.hpp"
#include "txn_driver.hpp"

namespace verided::nodes::transaction {
namespace {

using namespace testing;

// Both store tests filter the captured diagnostics by this target, so it must match the target the
// coordinator logs under. With a stale value the checks that nothing was logged would pass without
// testing anything.
constexpr std::string_view kCoordinatorTarget = "verided_nodes::transaction::saga_coordinator";

// Binds the shared driver to the step node's factory. The tests use a different saga id each,
// because step entries live in a registry shared beyond one node instance, and a reused id would
// meet the entries an earlier test left there.
struct Step : Driver {
  Step() : Driver(saga_step_factory()) {}
  // Leaves out the operation input, so these calls also show that the node executes when none is
  // named. The result goes through ok, so a test that expects a refusal calls fails or call
  // directly instead.
  ValueMap execute(std::string_view saga, std::string_view step, Value action, ValueMap extra = {}) const {
    extra.insert("saga_id", saga);
    extra.insert("step_id", step);
    extra.insert("action", std::move(action));
    return ok(std::move(extra));
  }
  // Returns the raw result rather than unwrapping it, because some callers expect a refusal, such
  // as the compensation of a step that was never completed.
  workflow::NodeResult compensate(std::string_view saga, std::string_view step) const {
    return call({{"saga_id", saga}, {"step_id", step}, {"operation", "compensate"}});
  }
};

TEST(SagaStep, ExecutesDescriptorsAndRunsACompletedStepOnlyOnce) {
  Step s;
  // A noop result carries no params key, unlike the custom and http results below, which echo
  // theirs.
  auto noop = s.execute("ss:1", "a", ValueMap{{"type", "noop"}});
  EXPECT_EQ(*noop.find("step_result"), Value(ValueMap{{"action_type", "noop"}, {"status", "ok"}}));
  EXPECT_EQ(text(noop, "step_status"), "completed");
  EXPECT_EQ(*noop.find("compensation_available"), Value(true));

  // Not an object: a custom action with empty parameters.
  EXPECT_EQ(*s.execute("ss:1", "b", "charge").find("step_result"),
            Value(ValueMap{{"action_type", "custom"}, {"params", ValueMap()}, {"status", "ok"}}));
  auto echoed = s.execute("ss:1", "c", ValueMap{{"type", "http"}, {"params", ValueMap{{"n", 1}}}});
  EXPECT_EQ(*echoed.find("step_result"),
            Value(ValueMap{{"action_type", "http"}, {"params", ValueMap{{"n", 1}}}, {"status", "ok"}}));

  // A completed step answers with its first result, whatever the new descriptor.
  auto again = s.execute("ss:1", "c", ValueMap{{"type", "fail"}});
  // The second descriptor has the type that always fails in these tests, so a successful answer
  // equal to the first shows that the action did not run again.
  EXPECT_EQ(*again.find("step_result"), *echoed.find("step_result"));
  // The stored duration comes back too; a fresh measurement would show that the answer was not
  // simply read from the entry.
  EXPECT_EQ(*again.find("execution_time_ms"), *echoed.find("execution_time_ms"));
}

TEST(SagaStep, AFailedActionIsRecordedAndMayRunAgain) {
  Step s;
  EXPECT_EQ(s.fails({{"saga_id", "ss:2"}, {"step_id", "a"}, {"action", ValueMap{{"type", "fail"}}}}),
            "node execution failed: saga step 'a' action explicitly failed");
  // The failed entry is registered: it can be compensated, with its compensating type.
  auto undone = s.compensate("ss:2", "a");
  ASSERT_TRUE(undone) << error_of(undone);
  // No compensate_action was given with the failed execute, so the compensation type falls back to
  // custom.
  EXPECT_EQ(*undone->find("step_result"), Value(ValueMap{{"compensation_type", "custom"}, {"status", "compensated"}}));

  // The rerun uses a new saga id because step a of ss:2 has been compensated by now, which is a
  // different state from failed.
  Step t;
  EXPECT_FALSE(t.call({{"saga_id", "ss:2b"}, {"step_id", "a"}, {"action", ValueMap{{"type", "fail"}}}}));
  auto rerun = t.execute("ss:2b", "a", ValueMap{{"type", "noop"}});
  EXPECT_EQ(text(rerun, "step_status"), "completed");
}

TEST(SagaStep, CompensatesOnceThenReportsTheStoredForwardResult) {
  Step s;
  // The compensating action is supplied with the execute call and kept in the entry; the later
  // compensate call passes only the ids and still reports refund.
  auto forward =
      s.execute("ss:3", "a", ValueMap{{"type", "noop"}}, {{"compensate_action", ValueMap{{"type", "refund"}}}});
  auto first = s.compensate("ss:3", "a");
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(*first->find("step_result"), Value(ValueMap{{"compensation_type", "refund"}, {"status", "compensated"}}));
  EXPECT_EQ(text(*first, "step_status"), "compensated");
  EXPECT_EQ(*first->find("compensation_available"), Value(false));
  auto second = s.compensate("ss:3", "a");
  ASSERT_TRUE(second);
  // The first compensate reports the compensation itself, while a repeat reports what the forward
  // action returned, here action_type noop with status ok. Only step_status still tells the caller
  // that the step is compensated.
  EXPECT_EQ(*second->find("step_result"), *forward.find("step_result"));
  EXPECT_EQ(text(*second, "step_status"), "compensated");
}

TEST(SagaStep, RefusesBadInput) {
  Step s;
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // The cases also fix the order of the checks. An unknown operation is reported although the
  // action is missing as well, and the action is asked for only when executing. The last message
  // shows the registry key, which is the saga id and the step id joined by a colon.
  const std::vector<Case> cases{
      {{{"saga_id", "x"}, {"action", ValueMap()}}, "missing required input: step_id"},
      {{{"step_id", "a"}, {"saga_id", 5}}, "invalid input 'saga_id': expected a string, got an integer (value not shown)"},
      {{{"step_id", "a"}, {"saga_id", "x"}, {"operation", "rollback"}},
       "invalid input 'operation': expected one of \"execute\", \"compensate\", got \"rollback\""},
      {{{"step_id", "a"}, {"saga_id", "x"}}, "missing required input: action"},
      {{{"step_id", "never"}, {"saga_id", "ss:none"}, {"operation", "compensate"}},
       "node execution failed: saga step 'ss:none:never' not found in registry"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.fails(c.inputs), c.message) << c.inputs.debug();
}

TEST(SagaStep, RefusesATimeLimitThatBoundsNothing) {
  Step s;
  // One value for each way to miss a positive integer: zero, a negative number, a numeric string,
  // a fraction and a boolean. None of them is converted or rounded into a limit.
  for (const Value& limit : {Value(0), Value(-1), Value("5"), Value(1.5), Value(true)}) {
    const std::string refusal = "invalid input 'timeout_seconds': expected a positive Integer of seconds, got " +
                                limit.to_text();
    EXPECT_EQ(s.fails({{"saga_id", "ss:limit"}, {"step_id", "a"}, {"action", ValueMap()}, {"timeout_seconds", limit}}),
              refusal);
    // The same limit set in the node's configuration must be refused when the node is created,
    // with the same words as at run time.
    auto made = saga_step_factory()->create(ValueMap{{"timeout_seconds", limit}});
    ASSERT_FALSE(made.has_value()) << limit.debug();
    EXPECT_EQ(made.error().message(), refusal);
  }
  // Null is no limit given: the default bound holds.
  EXPECT_TRUE(saga_step_factory()->create(ValueMap{{"timeout_seconds", Value()}}).has_value());
}

// Holds the registry entry of `key` (its shard's write lock) until released, as a step
// whose work waits on something that does not come.
class HeldEntry {
 public:
  // The thread enters update for the key and stays inside its callback. The constructor returns
  // only after the callback has signalled, so from then on the entry is certain to be held and a
  // test cannot race ahead of the lock.
  explicit HeldEntry(const std::string& key)
      : holder_([this, key] {
          detail::saga_step_registry().update(key, [this](detail::SagaStepEntry*) {
            held_.count_down();
            // Blocking here, inside the callback, is what keeps the lock; once the callback
            // returns, update gives it up.
            release_.wait();
            return 0;
          });
        }) {
    held_.wait();
  }
  ~HeldEntry() {
    // The release must come before the join, since the holder thread ends only after its callback
    // has been let go. In the other order the destructor would wait forever.
    release_.count_down();
    holder_.join();
  }

 private:
  // The latches are declared before the thread because members are built in declaration order. The
  // thread starts using both as soon as it is constructed, so they must already exist.
  std::latch held_{1};
  std::latch release_{1};
  std::thread holder_;
};

TEST(SagaStep, AnOperationPastItsTimeLimitFailsAsTimedOutAndTakesNoEffect) {
  Step s;
  const auto timed_out = [&](ValueMap inputs) {
    // The limit of one second is also the figure in the expected messages, which end in "after
    // 1s"; change them together.
    inputs.insert("timeout_seconds", 1);
    auto running = std::async(std::launch::async, [&s, inputs] { return s.fails(inputs); });
    // The outer limit only catches a step that waits for its entry instead of timing out.
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the step did not end at its time limit";
      return std::string();  // the held entry's release lets it end
    }
    return running.get();
  };
  {
    // The key has to be spelled as the registry spells it, saga id, colon, step id. Another key
    // might leave the step's entry free, and the step would then finish instead of timing out.
    HeldEntry held("ss:slow:a");
    EXPECT_EQ(timed_out({{"saga_id", "ss:slow"}, {"step_id", "a"}, {"action", ValueMap{{"type", "noop"}}}}),
              "node execution failed: saga step 'a' timed out after 1s");
  }
  // The timed-out action was not recorded: the next execute runs its own.
  EXPECT_EQ(*s.execute("ss:slow", "a", ValueMap{{"type", "http"}}).find("step_result"),
            Value(ValueMap{{"action_type", "http"}, {"params", ValueMap()}, {"status", "ok"}}));

  {
    // The entry now holds the completed http result, so this time it is the compensation that has
    // to wait for the lock and run out of time.
    HeldEntry held("ss:slow:a");
    EXPECT_EQ(timed_out({{"saga_id", "ss:slow"}, {"step_id", "a"}, {"operation", "compensate"}}),
              "node execution failed: saga step 'a' timed out after 1s");
  }
  // Nor was the timed-out compensation: the step is compensated by the next call, once.
  auto compensated = s.compensate("ss:slow", "a");
  ASSERT_TRUE(compensated) << error_of(compensated);
  // The compensation's own result proves that the timed-out call left no mark. Had it been
  // recorded, this call would count as a repeat and return the stored http result.
  EXPECT_EQ(*compensated->find("step_result"),
            Value(ValueMap{{"compensation_type", "custom"}, {"status", "compensated"}}));
}

// ---- the coordinator

struct Sagas : Driver {
  Sagas() : Driver(saga_coordinator_factory()) {}
  // The default context carries no state store, so operations are saved only in tests that pass a
  // context from with_store.
  ValueMap op(std::string_view operation, std::string_view saga, ValueMap extra = {},
              workflow::ExecutionContext ctx = {"run-1", "node-1"}) const {
    extra.insert("operation", operation);
    extra.insert("saga_id", saga);
    return ok(std::move(extra), std::move(ctx));
  }
  // Gives each step a compensation type derived from its id, so that step b is undone as undo_b
  // and the results reveal which step each one belongs to. It calls ok rather than op because the
  // saga id does not exist until start returns it.
  std::string start(const std::vector<std::string>& ids, workflow::ExecutionContext ctx = {"run-1", "node-1"}) const {
    Array steps;
    for (const std::string& id : ids)
      steps.push_back(ValueMap{{"step_id", Value(id)},
                               {"action", ValueMap{{"type", "noop"}}},
                               {"compensate_action", ValueMap{{"type", "undo_" + id}}}});
    return text(ok({{"operation", "start"}, {"steps", std::move(steps)}}, std::move(ctx)), "saga_id");
  }
};

Value compensation(std::string_view step, std::string_view type) {
  return ValueMap{{"step_id", step}, {"compensation_type", type}, {"status", "compensated"}};
}

TEST(SagaCoordinator, CompensatesCompletedStepsNewestFirstThroughTheStepRegistry) {
  Sagas c;
  const std::string saga = c.start({"a", "b", "c", "d"});
  EXPECT_EQ(saga.size(), 36u);
  // Step a ran through a step node: its entry (with a forward result) is the one compensated.
  Step s;
  // The entry is registered with the type own, while the coordinator's configuration says undo_a.
  // The results below expect undo_a, so the coordinator's configured action decides the type.
  auto forward = s.execute(saga, "a", ValueMap{{"type", "noop"}}, {{"compensate_action", ValueMap{{"type", "own"}}}});
  // Step b is reported twice but must appear once in completed_steps and be compensated once.
  // Three distinct completions out of four also leave the saga executing, so that the failure of d
  // can still be reported.
  for (const char* id : {"a", "b", "c", "b"}) c.op("step_complete", saga, {{"step_id", id}});

  auto failed = c.op("step_failed", saga, {{"step_id", "d"}});
  EXPECT_EQ(text(failed, "status"), "failed");
  EXPECT_EQ(text(failed, "failed_step"), "d");
  EXPECT_EQ(*failed.find("completed_steps"), Value(Array{"a", "b", "c"}));
  EXPECT_EQ(*failed.find("compensation_results"),
            Value(Array{compensation("c", "undo_c"), compensation("b", "undo_b"), compensation("a", "undo_a")}));
  // Every completed step is now compensated in the shared registry; a's entry kept its result.
  for (const char* id : {"b", "c"}) {
    auto again = s.compensate(saga, id);
    ASSERT_TRUE(again) << error_of(again);
    // Steps b and c never ran through a step node, so their entries have no forward result, and a
    // repeated compensate answers with an empty object.
    EXPECT_EQ(*again->find("step_result"), Value(ValueMap())) << id;
  }
  EXPECT_EQ(*s.compensate(saga, "a")->find("step_result"), *forward.find("step_result"));
  EXPECT_FALSE(s.compensate(saga, "d")) << "the failed step was never completed";

  // A second report changes nothing; completing and aborting are refused.
  EXPECT_EQ(c.op("step_failed", saga, {{"step_id", "a"}}), failed);
  EXPECT_EQ(c.fails({{"operation", "step_complete"}, {"saga_id", Value(saga)}, {"step_id", "d"}}),
            "node execution failed: cannot complete step on saga '" + saga + "': status is 'failed'");
  EXPECT_EQ(c.op("get_status", saga), failed);
}

TEST(SagaCoordinator, CompletesByCountAbortsOnlyWhileExecuting) {
  Sagas c;
  const std::string saga = c.start({"a", "b", "c"});
  EXPECT_NE(c.start({"a", "b", "c"}), saga);
  // Ids are counted, not matched against the configuration.
  c.op("step_complete", saga, {{"step_id", "x"}});
  // The repeat adds nothing: x, x and y make two distinct ids against three configured steps, so
  // the saga is still executing. The third distinct id, z, completes it.
  c.op("step_complete", saga, {{"step_id", "x"}});
  EXPECT_EQ(text(c.op("step_complete", saga, {{"step_id", "y"}}), "status"), "executing");
  auto done = c.op("step_complete", saga, {{"step_id", "z"}});
  EXPECT_EQ(text(done, "status"), "completed");
  EXPECT_EQ(*done.find("failed_step"), Value());
  EXPECT_EQ(c.fails({{"operation", "abort"}, {"saga_id", Value(saga)}}),
            "node execution failed: cannot abort saga '" + saga + "': status is 'completed'");

  const std::string other = c.start({"a"});
  auto aborted = c.op("abort", other);
  EXPECT_EQ(text(aborted, "status"), "aborted");
  EXPECT_EQ(*aborted.find("compensation_results"), Value(Array{}));
  // A failure report on an aborted saga changes nothing and compensates nothing.
  EXPECT_EQ(c.op("step_failed", other, {{"step_id", "a"}}), aborted);

  const std::string empty = c.start({"a", "b"});
  // The failing step is the first one reported, so there is no completed step to undo and the list
  // of compensations stays empty.
  auto nothing_done = c.op("step_failed", empty, {{"step_id", "a"}});
  EXPECT_EQ(text(nothing_done, "status"), "failed");
  EXPECT_EQ(*nothing_done.find("compensation_results"), Value(Array{}));
}

TEST(SagaCoordinator, RefusesBadInputAndUnknownSagas) {
  Sagas c;
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // Operation is checked first, then what that operation needs. Step configurations are checked
  // one by one and named by their zero-based index, so a valid first element followed by a bad
  // second one is reported as steps[1].
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Start"}}, "missing required input: steps"},  // the operation reads as a setting word
      {{{"operation", "begin"}},
       "invalid input 'operation': expected one of \"start\", \"step_complete\", \"step_failed\", \"abort\", "
       "\"get_status\", got \"begin\""},
      {{{"operation", "start"}, {"steps", ValueMap{{"step_id", "a"}}}},
       "invalid input 'steps': expected an array, got an object (value not shown)"},
      {{{"operation", "start"}, {"steps", Array{}}},
       "invalid input 'steps': expected non-empty array of step configurations, got empty array"},
      {{{"operation", "start"}, {"steps", Array{ValueMap{{"step_id", "a"}}, ValueMap{{"step_id", 2}}}}},
       "invalid input 'steps[1].step_id': expected string, got missing or non-string"},
      {{{"operation", "start"}, {"steps", Array{"a"}}},
       "invalid input 'steps[0].step_id': expected string, got missing or non-string"},
      {{{"operation", "step_complete"}, {"step_id", "a"}}, "missing required input: saga_id"},
      {{{"operation", "step_failed"}, {"saga_id", "x"}}, "missing required input: step_id"},
      {{{"operation", "get_status"}, {"saga_id", "sc:never"}}, "node execution failed: saga 'sc:never' not found"},
      {{{"operation", "step_failed"}, {"saga_id", "sc:never"}, {"step_id", "a"}},
       "node execution failed: saga 'sc:never' not found"},
  };
  for (const Case& c2 : cases) EXPECT_EQ(c.fails(c2.inputs), c2.message) << c2.inputs.debug();
}

TEST(SagaCoordinator, ManyFailureReportsAtOnceCompensateEachStepOnce) {
  Sagas c;
  const std::string saga = c.start({"a", "b"});
  c.op("step_complete", saga, {{"step_id", "a"}});
  // The vector has its full size before the threads start, so each thread writes to its own
  // element and nothing is reallocated under them. The results are read only after the joins.
  std::vector<workflow::NodeResult> outcomes(8);
  std::vector<std::thread> threads;
  for (auto& outcome : outcomes)
    threads.emplace_back([&] { outcome = c.call({{"operation", "step_failed"}, {"saga_id", Value(saga)}, {"step_id", "b"}}); });
  for (auto& t : threads) t.join();
  for (const auto& outcome : outcomes) ASSERT_TRUE(outcome) << error_of(outcome);
  auto final_state = c.op("get_status", saga);
  EXPECT_EQ(text(final_state, "status"), "failed");
  // All eight reports succeed, yet a single compensation is listed. It carries the compensation's
  // own result, not the forward result that a repeated compensate would have returned.
  EXPECT_EQ(*final_state.find("compensation_results"), Value(Array{compensation("a", "undo_a")}));
}

// ---- the saga state store

class RecordingStore final : public SagaStateStore {
 public:
  explicit RecordingStore(bool fail) : fail_(fail) {}
  async::Task<Result<void, SagaStateStoreError>> save(SagaStateSnapshot snapshot) const override {
    {
      // The lock lives in an inner block and is released before the coroutine finishes. The
      // snapshot is recorded even when the store is set to fail.
      std::lock_guard lock(mu_);
      saved_.push_back(std::move(snapshot));
    }
    if (fail_) co_return std::unexpected(SagaStateStoreError::storage("disk full"));
    co_return Result<void, SagaStateStoreError>();
  }
  std::vector<SagaStateSnapshot> saved() const {
    std::lock_guard lock(mu_);
    return saved_;
  }

 private:
  bool fail_;
  mutable std::mutex mu_;
  mutable std::vector<SagaStateSnapshot> saved_;
};

workflow::ExecutionContext with_store(std::shared_ptr<const SagaStateStore> store) {
  workflow::ExecutionContext ctx{"run-s", "node-s"};
  auto extensions = std::make_shared<workflow::ExtensionMap>();
  // The store is filed under the interface type and as a pointer to the const interface, not under
  // the recording class, because a lookup by type matches only the exact type used as the key.
  extensions->set(typeid(SagaStateStore), std::move(store));
  ctx.extensions = std::move(extensions);
  return ctx;
}

TEST(SagaCoordinatorStore, SavesASnapshotAfterEveryChangingOperation) {
  Sagas c;
  auto store = std::make_shared<RecordingStore>(false);
  verided::testing::DiagCapture capture;
  const std::string saga = c.start({"a", "b", "c"}, with_store(store));
  c.op("step_complete", saga, {{"step_id", "a"}}, with_store(store));
  c.op("get_status", saga, {}, with_store(store));  // reads save nothing
  c.op("step_failed", saga, {{"step_id", "b"}}, with_store(store));
  c.op("step_failed", saga, {{"step_id", "c"}}, with_store(store));  // unchanged, saved again

  const auto saved = store->saved();
  // The four saves are the start, the completion of a and the two failure reports; get_status adds
  // none.
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0].status, "executing");
  EXPECT_EQ(saved[1].completed_steps, std::vector<std::string>{"a"});
  const SagaStateSnapshot& last = saved[3];
  EXPECT_EQ(last.saga_id, saga);
  EXPECT_EQ(last.status, "failed");
  // The second report named c, but the saga had already failed at b, so b stays the failed step
  // and c stays pending.
  EXPECT_EQ(last.failed_step, std::optional<std::string>("b"));
  ASSERT_EQ(last.steps.size(), 3u);
  EXPECT_EQ(last.steps[0].status, "completed");
  EXPECT_EQ(last.steps[1].status, "failed");
  EXPECT_EQ(last.steps[2].status, "pending");
  EXPECT_EQ(last.steps[2].compensate_action, core::json::Json(core::json::JsonObject{{"type", "undo_c"}}));
  ASSERT_EQ(last.compensation_results.size(), 1u);
  EXPECT_EQ(last.created_at, last.updated_at);
  EXPECT_EQ(last.created_at.size(), 20u);  // 2024-05-01T09:03:07Z
  EXPECT_EQ(last.created_at.back(), 'Z');
  EXPECT_TRUE(capture.events_for(kCoordinatorTarget).empty());

  // Without a store nothing is saved and nothing is logged.
  c.op("step_complete", c.start({"z"}), {{"step_id", "z"}});
  EXPECT_EQ(store->saved().size(), 4u);
  EXPECT_TRUE(capture.events_for(kCoordinatorTarget).empty());
}

TEST(SagaCoordinatorStore, AFailedSaveIsLoggedAndTheOperationSucceeds) {
  Sagas c;
  auto store = std::make_shared<RecordingStore>(true);
  verided::testing::DiagCapture capture;
  const std::string saga = c.start({"a"}, with_store(store));
  EXPECT_EQ(saga.size(), 36u);
  const auto events = capture.events_for(kCoordinatorTarget);
  // Only the start is given the failing store, which is why exactly one event is expected. The
  // later get_status shows that the saga was kept although its save failed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "failed to persist saga state");
  EXPECT_EQ(*events[0].field("saga_id"), saga);
  EXPECT_EQ(*events[0].field("error"), "storage error: disk full");
  EXPECT_EQ(text(c.op("get_status", saga), "status"), "executing");
}

TEST(SagaStatusText, EveryStatusHasItsWord) {
  EXPECT_EQ(saga_status_text(SagaStatus::Pending), "pending");
  EXPECT_EQ(saga_status_text(SagaStatus::Compensating), "compensating");
  EXPECT_EQ(saga_status_text(SagaStatus::Aborted), "aborted");
  // Each kind of store error puts its own prefix before the detail; the storage prefix is checked
  // through the logged event above.
  EXPECT_EQ(SagaStateStoreError::io("x").message(), "IO error: x");
  EXPECT_EQ(SagaStateStoreError::serialization("y").message(), "serialization error: y");
}

}  // namespace
}  // namespace verided::nodes::transaction
