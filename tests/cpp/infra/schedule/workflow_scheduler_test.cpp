/*
 * Checks the schedule registry, and the admin verbs that change a schedule in a store and in
 * memory together. A fake store stands behind the scheduler, so the tests can see whether a change
 * reached the store, make the store fail, and measure whether two calls overlap. The verbs check
 * the cron text first, then write to the store, and touch memory only if the store did not fail.
 * The last test calls the verbs from several threads and expects them to reach the store one at a
 * time.
 */
#include "infra/schedule/workflow_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "support/run_task.hpp"
#include "async/runtime.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;

WorkflowSchedule admin_schedule(std::string id, std::string cron = "0 0 9 * * *") {
  WorkflowSchedule s;
  s.schedule_id = std::move(id);
  s.cron_expr = std::move(cron);
  s.workflow_hash = "wf-hash";
  return s;
}

// A schedule store in memory that counts its calls, can be made to fail, and can hold each
// call for a while to show that admin verbs do not overlap.
class FakeScheduleStore final : public ScheduleStore {
  // (Built before each co_await: g++ 12 destroys a temporary converted inside a co_await
  // expression twice.)
  using Apply = std::function<void(const std::string&)>;

 public:
  // Guards rows. The tests read rows directly only when no verb is running.
  std::mutex mu;
  std::map<std::string, WorkflowSchedule> rows;
  std::optional<ScheduleStoreError> fail_with;
  std::chrono::milliseconds hold{0};
  // These count only what goes through change(), so filling the store with upsert does not disturb
  // the numbers.
  std::atomic<int> calls{0}, in_flight{0}, max_in_flight{0};

  // Ignores fail_with and hold, so it is a plain way to put rows in place for a test.
  async::Task<Result<void, ScheduleStoreError>> upsert(WorkflowSchedule s) override {
    std::lock_guard g(mu);
    rows[s.schedule_id] = s;
    co_return Result<void, ScheduleStoreError>();
  }
  async::Task<Result<std::vector<WorkflowSchedule>, ScheduleStoreError>> load_all() override {
    std::vector<WorkflowSchedule> out;
    std::lock_guard g(mu);
    for (auto& [id, s] : rows) out.push_back(s);
    co_return out;
  }
  async::Task<Result<void, ScheduleStoreError>> remove(std::string id) override {
    // Runs inside change() with mu already held, so the function must not lock it again.
    Apply apply = [this](const std::string& key) { rows.erase(key); };
    co_return co_await change(std::move(id), std::move(apply));
  }
  async::Task<Result<void, ScheduleStoreError>> set_enabled(std::string id, bool enabled) override {
    // Indexing the map would insert a missing row, but change() has already made sure that the key
    // exists.
    Apply apply = [this, enabled](const std::string& key) { rows[key].enabled = enabled; };
    co_return co_await change(std::move(id), std::move(apply));
  }
  async::Task<Result<void, ScheduleStoreError>> update_cron(std::string id, std::string cron) override {
    Apply apply = [this, cron](const std::string& key) { rows[key].cron_expr = cron; };
    co_return co_await change(std::move(id), std::move(apply));
  }

 private:
  // The common path of the three changing calls: count the call, wait if asked to, fail if told
  // to, and only then look up the row and apply the change.
  async::Task<Result<void, ScheduleStoreError>> change(std::string id, Apply apply) {
    ++calls;
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    // Raises the maximum without a lock. If another thread changed it first, the failed exchange
    // loads the new value into seen, and the loop ends as soon as that is no smaller than now.
    // With now = 2 and seen = 1 it stores 2; if another call has stored 3 meanwhile, it stops.
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    // Sleeps while the call is counted as in flight and before mu is taken. Under the lock,
    // overlapping calls would queue up here, and no mutex may be held across a suspension that can
    // resume on another thread.
    if (hold.count() > 0) co_await async::sleep_for(hold);
    --in_flight;
    // Returns before the rows are touched, so a failing store keeps its old contents.
    if (fail_with) co_return unexpected(*fail_with);
    std::lock_guard g(mu);
    if (!rows.contains(id)) co_return unexpected(ScheduleStoreError::not_found(id));
    apply(id);
    co_return Result<void, ScheduleStoreError>();
  }
};

TEST(SchedulerTest, RegistryOperations) {
  Scheduler scheduler;
  ASSERT_TRUE(scheduler.add_schedule(admin_schedule("a")));
  EXPECT_EQ(scheduler.len(), 1u);
  WorkflowSchedule replacement = admin_schedule("a", "*/5 * * * * *");
  replacement.workflow_hash = "other";
  // Adding an id that is already there replaces the schedule, so the length stays at 1.
  ASSERT_TRUE(scheduler.add_schedule(replacement));
  EXPECT_EQ(scheduler.len(), 1u);
  EXPECT_EQ(scheduler.list_schedules().at(0).workflow_hash, "other");

  // The common form with five fields lacks the seconds and is refused, and the registry stays as
  // it was.
  auto bad = scheduler.add_schedule(admin_schedule("b", "0 9 * * *"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid cron expression: expected 6 fields, got 5");
  EXPECT_EQ(scheduler.len(), 1u);

  EXPECT_EQ(scheduler.set_enabled("nope", false).error().to_string(), "schedule not found: nope");
  ASSERT_TRUE(scheduler.set_enabled("a", false));
  EXPECT_FALSE(scheduler.list_schedules().at(0).enabled);
  EXPECT_EQ(scheduler.remove_schedule("nope"), std::nullopt);

  scheduler.stop();
  // A second stop changes nothing, and the registry can still be read and edited after it.
  scheduler.stop();
  EXPECT_TRUE(scheduler.is_stopped());
  EXPECT_EQ(scheduler.list_schedules().size(), 1u);
  EXPECT_EQ(scheduler.remove_schedule("a")->schedule_id, "a");
  EXPECT_EQ(scheduler.len(), 0u);
}

TEST(WorkflowSchedulerTest, VerbsWithoutAStore) {
  verided::testing::DiagCapture capture;
  auto ws = std::make_shared<WorkflowScheduler>();
  ASSERT_TRUE(ws->scheduler().add_schedule(admin_schedule("s1")));

  EXPECT_EQ(run_task(ws->pause_schedule("ghost")).error().to_string(), "schedule not found: ghost");
  ASSERT_TRUE(run_task(ws->pause_schedule("s1")));
  EXPECT_FALSE(ws->scheduler().list_schedules().at(0).enabled);
  ASSERT_TRUE(run_task(ws->resume_schedule("s1")));
  EXPECT_TRUE(ws->scheduler().list_schedules().at(0).enabled);

  ASSERT_TRUE(run_task(ws->update_cron("s1", "0 30 * * * *")));
  EXPECT_EQ(ws->scheduler().list_schedules().at(0).cron_expr, "0 30 * * * *");
  // Drops the events of the verbs that succeeded so far, so that the check below sees only what
  // the refused update would add.
  capture.clear();
  EXPECT_EQ(run_task(ws->update_cron("s1", "bogus")).error().to_string(), "invalid cron expression: expected 6 fields, got 1");
  EXPECT_EQ(ws->scheduler().list_schedules().at(0).cron_expr, "0 30 * * * *");
  // A malformed expression is turned down before the verb is recorded.
  EXPECT_TRUE(capture.events_for("verided::scheduler::admin").empty());

  ASSERT_TRUE(run_task(ws->delete_schedule("s1")));
  EXPECT_EQ(run_task(ws->delete_schedule("s1")).error().to_string(), "schedule not found: s1");
  EXPECT_EQ(run_task(ws->update_cron("s1", "0 0 * * * *")).error().to_string(), "schedule not found: s1");

  const auto events = capture.events_for("verided::scheduler::admin");
  // One event for each of the three calls above, although the last two failed with not found: the
  // verb is recorded whether or not the schedule exists.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, observability::Level::Info);
  EXPECT_EQ(events[0].message, "scheduler admin verb");
  EXPECT_EQ(*events[0].field("verb"), "delete_schedule");
  EXPECT_EQ(*events[2].field("verb"), "update_cron");
  EXPECT_EQ(*events[2].field("schedule_id"), "s1");
  EXPECT_EQ(*events[2].field("cron_expr"), "0 0 * * * *");
}

TEST(WorkflowSchedulerTest, StoreIsWrittenFirst) {
  auto store = std::make_shared<FakeScheduleStore>();
  auto ws = std::make_shared<WorkflowScheduler>(store);
  // Sets up the three cases the verbs must tell apart: an id known to both sides, to the store
  // only and to memory only.
  ASSERT_TRUE(ws->scheduler().add_schedule(admin_schedule("both")));
  ASSERT_TRUE(run_task(store->upsert(admin_schedule("both"))));
  ASSERT_TRUE(run_task(store->upsert(admin_schedule("store-only"))));
  ASSERT_TRUE(ws->scheduler().add_schedule(admin_schedule("memory-only")));

  ASSERT_TRUE(run_task(ws->pause_schedule("both")));
  EXPECT_FALSE(store->rows["both"].enabled);
  ASSERT_TRUE(run_task(ws->update_cron("both", "0 15 * * * *")));
  EXPECT_EQ(store->rows["both"].cron_expr, "0 15 * * * *");

  // A malformed expression never reaches the store.
  const int calls = store->calls;
  EXPECT_FALSE(run_task(ws->update_cron("both", "1 2 3")));
  // An equal count shows that the store was not even called.
  EXPECT_EQ(store->calls, calls);

  // Store's not-found wins over memory; a store change without a memory entry still fails.
  EXPECT_EQ(run_task(ws->pause_schedule("memory-only")).error().to_string(), "schedule not found: memory-only");
  EXPECT_TRUE(ws->scheduler().list_schedules().size() == 2u);
  EXPECT_EQ(run_task(ws->resume_schedule("store-only")).error().to_string(), "schedule not found: store-only");
  // Deleting is more lenient than the other verbs: it succeeds if either side had the schedule,
  // and reports not found only if neither did, as for "ghost" below.
  ASSERT_TRUE(run_task(ws->delete_schedule("store-only")));
  EXPECT_FALSE(store->rows.contains("store-only"));
  ASSERT_TRUE(run_task(ws->delete_schedule("memory-only")));
  EXPECT_EQ(run_task(ws->delete_schedule("ghost")).error().to_string(), "schedule not found: ghost");

  // From here on each changing call to the store fails, which must leave memory as it is.
  store->fail_with = ScheduleStoreError::database("connection refused");
  // The text names the store operation, not the verb, so resuming shows up as set_enabled.
  EXPECT_EQ(run_task(ws->resume_schedule("both")).error().to_string(),
            "enqueue against task queue failed: queue backend error: schedule store set_enabled: sql driver error: "
            "connection refused");
  // "both" was paused earlier, so finding it still disabled shows that the failed resume did not
  // reach memory.
  EXPECT_FALSE(ws->scheduler().list_schedules().at(0).enabled);
  EXPECT_EQ(run_task(ws->update_cron("both", "0 0 1 * * *")).error().to_string(),
            "enqueue against task queue failed: queue backend error: schedule store update_cron: sql driver error: "
            "connection refused");
  EXPECT_EQ(run_task(ws->delete_schedule("both")).error().to_string(),
            "enqueue against task queue failed: queue backend error: schedule store delete: sql driver error: "
            "connection refused");
  EXPECT_EQ(ws->scheduler().len(), 1u);  // memory unchanged on every failure
}

TEST(WorkflowSchedulerTest, AdminVerbsRunOneAtATime) {
  auto store = std::make_shared<FakeScheduleStore>();
  // Each store call lasts at least 5 ms, so verbs that were allowed to overlap would very likely
  // be caught doing so.
  store->hold = std::chrono::milliseconds(5);
  auto ws = std::make_shared<WorkflowScheduler>(store);
  for (int i = 0; i < 4; ++i) {
    const std::string id = fmt::format("s{}", i);
    ASSERT_TRUE(ws->scheduler().add_schedule(admin_schedule(id)));
    ASSERT_TRUE(run_task(store->upsert(admin_schedule(id))));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Spreads the threads over the four ids: thread 3 works on s3, s0, s1, s2 and s3. Calls
        // for the same id and for different ids therefore compete with each other.
        const std::string id = fmt::format("s{}", (t + i) % 4);
        auto r = (i % 2 == 0) ? run_task(ws->pause_schedule(id)) : run_task(ws->update_cron(id, "0 0 12 * * *"));
        if (!r) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 5 verbs each give 40, so each verb calls the store exactly once.
  EXPECT_EQ(store->calls.load(), 40);
  // A maximum of 1 means that no two calls were in the store together, even for different
  // schedules.
  EXPECT_EQ(store->max_in_flight.load(), 1);
}

}  // namespace
}  // namespace verided::infra
