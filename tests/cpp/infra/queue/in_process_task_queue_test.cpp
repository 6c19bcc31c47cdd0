// The in-process task queue: capacity, priority and arrival order, queue routing,
// back-off visibility with a moved clock, retries to the final failure, and claims from
// many threads that never hand one task out twice.
#include "infra/queue/in_process_task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"

namespace verided::infra {
namespace {

using namespace std::chrono;
using testing::task;
using verided::testing::ManualClock;

// Capacity limits the tasks still waiting, not the tasks the queue knows about: a claim frees a
// slot even though its task has not finished.
TEST(InProcessTaskQueueTest, CapacityCountsPendingIds) {
  InProcessTaskQueue none(0);
  auto refused = none.submit_now(task("t"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "queue is full (capacity: 0)");

  InProcessTaskQueue q(2);
  ASSERT_TRUE(q.submit_now(task("a")));
  ASSERT_TRUE(q.submit_now(task("b")));
  EXPECT_EQ(q.submit_now(task("c")).error().kind(), TaskQueueError::Kind::QueueFull);
  EXPECT_FALSE(q.status_now("c"));  // a refused task leaves nothing behind
  // The claim takes "a" out of the pending set, so one of the two slots is free and "c", refused a
  // moment ago, now gets in.
  ASSERT_TRUE(q.claim_now("w", {}));
  EXPECT_TRUE(q.submit_now(task("c")));
}

TEST(InProcessTaskQueueTest, PriorityThenArrivalAndQueueRouting) {
  InProcessTaskQueue q(10);
  // A lower number is claimed sooner. "p5" arrives first but leaves last, while the two tasks at
  // priority 1 keep their arrival order.
  ASSERT_TRUE(q.submit_now(task("p5", 5)));
  ASSERT_TRUE(q.submit_now(task("first1", 1)));
  ASSERT_TRUE(q.submit_now(task("second1", 1)));
  ASSERT_TRUE(q.submit_now(task("report", -3, "reports")));
  EXPECT_EQ(q.claim_now("w", {"reports"})->task_id, "report");
  // Three tasks still wait in other queues, yet a claim that names "reports" gets none of them. An
  // empty list, as in the next claim, takes from every queue.
  EXPECT_FALSE(q.claim_now("w", {"reports"}));
  EXPECT_EQ(q.claim_now("w", {})->task_id, "first1");
  EXPECT_EQ(q.claim_now("w", {"default", "x"})->task_id, "second1");
  EXPECT_EQ(q.claim_now("w", {})->task_id, "p5");
  EXPECT_FALSE(q.claim_now("w", {}));
  const auto entry = q.status_now("p5");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status.text(), "Running(worker=w)");
  EXPECT_TRUE(entry->claimed_at);
}

TEST(InProcessTaskQueueTest, RetriesWithBackoffUntilFinalFailure) {
  ManualClock clocks;
  // Only the monotonic clock is the manual one, so moving it is what makes a backed-off task due.
  InProcessTaskQueue q(10, core::system_wall_clock(), clocks.monotonic());
  WorkflowTask t = task("t1");
  // Two retries mean three runs: failures of attempts 1 and 2 return the next attempt number, and
  // the failure of attempt 3 returns nullopt and is final.
  t.retry_policy = RetryPolicy{2, {Backoff::Fixed{{10, 0}}}, {RetryFilter::Any{}}};
  ASSERT_TRUE(q.submit_now(t));

  ASSERT_TRUE(q.claim_now("w", {}));
  EXPECT_EQ(*q.fail_now("t1", "boom"), std::optional<std::uint32_t>(2));
  // A task waiting out its back-off still counts as pending, although no claim can take it yet.
  EXPECT_EQ(q.pending_count_now(), 1u);
  EXPECT_FALSE(q.claim_now("w", {}));  // inside the back-off
  // The delay is 10 s. At 9999 ms the task is still hidden, and one millisecond later, at exactly
  // 10000 ms, it is visible, so the bound is inclusive.
  clocks.advance(milliseconds(9999));
  EXPECT_FALSE(q.claim_now("w", {}));
  clocks.advance(milliseconds(1));
  auto again = q.claim_now("w", {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempt, 2u);

  EXPECT_EQ(*q.fail_now("t1", "boom"), std::optional<std::uint32_t>(3));
  clocks.advance(seconds(10));
  ASSERT_TRUE(q.claim_now("w", {}));
  EXPECT_EQ(*q.fail_now("t1", "final boom"), std::nullopt);
  const auto entry = q.status_now("t1");
  EXPECT_EQ(entry->status.text(), "Failed(error=final boom)");
  EXPECT_TRUE(entry->finished_at);
}

TEST(InProcessTaskQueueTest, HugeBackoffKeepsTheTaskQueued) {
  InProcessTaskQueue q(10);
  WorkflowTask t = task("t1");
  // This delay is far beyond what a clock's time point can hold. If the sum wrapped into the past,
  // the task would be claimable at once; the checks below want it pending and hidden.
  t.retry_policy = RetryPolicy{1, {Backoff::Fixed{{UINT64_MAX, 999999999}}}, {RetryFilter::Any{}}};
  ASSERT_TRUE(q.submit_now(t));
  ASSERT_TRUE(q.claim_now("w", {}));
  EXPECT_EQ(*q.fail_now("t1", "boom"), std::optional<std::uint32_t>(2));
  EXPECT_EQ(q.pending_count_now(), 1u);
  EXPECT_FALSE(q.claim_now("w", {}));
  EXPECT_TRUE(q.status_now("t1")->status.is_pending());
}

TEST(InProcessTaskQueueTest, RefusedTransitions) {
  InProcessTaskQueue q(10);
  EXPECT_FALSE(q.status_now("t1"));
  EXPECT_EQ(q.complete_now("t1", "r").error().message(), "task not found: t1");
  ASSERT_TRUE(q.submit_now(task("t1")));
  // The refusal names the state that was found, so the same call reads differently for an unknown,
  // a pending and a completed task.
  EXPECT_EQ(q.complete_now("t1", "r").error().message(),
            "invalid state transition for task t1: expected Running, got Pending");
  ASSERT_TRUE(q.claim_now("w", {}));
  ASSERT_TRUE(q.complete_now("t1", "r9"));
  EXPECT_EQ(q.fail_now("t1", "x").error().message(),
            "invalid state transition for task t1: expected Running, got Completed(run_id=r9)");
  EXPECT_EQ(q.complete_now("t1", "r").error().kind(), TaskQueueError::Kind::InvalidTransition);
}

TEST(InProcessTaskQueueTest, ResubmittedTaskIsClaimedOnce) {
  InProcessTaskQueue q(10);
  WorkflowTask t;
  t.task_id = "dup";
  t.workflow_hash = "h";
  ASSERT_TRUE(q.submit_now(t));
  // A second submit under the same id is accepted and listed again, which makes the pending count
  // 2 for one task id.
  ASSERT_TRUE(q.submit_now(t));
  EXPECT_EQ(q.pending_count_now(), 2u);
  ASSERT_TRUE(q.claim_now("w1", {}));
  // The second listing is stale: handing it out would claim a running task again.
  EXPECT_FALSE(q.claim_now("w2", {}));
  EXPECT_EQ(q.status_now("dup")->status.text(), "Running(worker=w1)");
}

TEST(InProcessTaskQueueTest, ConcurrentClaimersNeverShareATask) {
  constexpr int kTasks = 2000;
  InProcessTaskQueue q(kTasks);
  // Every task is queued before a thread starts and none is retried, so a worker may stop at its
  // first empty claim. The seven priorities mix the order in which ids come out.
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(q.submit_now(task("t" + std::to_string(i), i % 7)));
  std::vector<std::vector<std::string>> claimed(8);
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    // Each thread appends only to its own claimed[w], and the outer vector is sized beforehand, so
    // the results need no lock. The index is captured by value because the loop changes it while
    // threads run.
    workers.emplace_back([&, w] {
      while (auto t = q.claim_now("w" + std::to_string(w), {})) claimed[w].push_back(t->task_id);
    });
  }
  for (auto& th : workers) th.join();
  std::set<std::string> all;
  std::size_t total = 0;
  for (const auto& ids : claimed) {
    total += ids.size();
    all.insert(ids.begin(), ids.end());
  }
  // The two sizes work together: a task handed out twice raises the total above the number of
  // distinct ids, and a lost one leaves the set short of 2000.
  EXPECT_EQ(total, static_cast<std::size_t>(kTasks));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(q.pending_count_now(), 0u);
}

}  // namespace
}  // namespace verided::infra
