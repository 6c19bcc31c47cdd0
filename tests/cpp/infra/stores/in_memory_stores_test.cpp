#include <gtest/gtest.h>

#include <thread>

#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/dead_letter_queue.hpp"
#include "infra/stores/execution_store.hpp"
#include "infra/stores/history_store.hpp"
#include "infra/stores/idempotency_store.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "support/checkpoint_builder.hpp"
#include "support/run_task.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;
using testing::checkpoint;

TEST(InMemoryCheckpointStore, KeepsCheckpointsPerIdAndRun) {
  InMemoryCheckpointStore store;
  EXPECT_EQ(*run_task(store.save(checkpoint("c1", "r", 1, "2024-01-01T00:00:02Z", {"x"}))), "c1");
  (void)run_task(store.save(checkpoint("c2", "r", 2, "2024-01-01T00:00:01Z")));
  (void)run_task(store.save(checkpoint("c3", "r", 2, "2024-01-01T00:00:03Z")));
  (void)run_task(store.save(checkpoint("o1", "other", 9, "2024-01-01T00:00:09Z", {"y"})));

  EXPECT_EQ((*run_task(store.load_latest("r")))->checkpoint_id, "c3");
  EXPECT_FALSE(*run_task(store.load_latest("none")));
  EXPECT_EQ(run_task(store.list_incomplete())->size(), 2u);
  EXPECT_EQ((*run_task(store.load("o1")))->current_level, 9u);

  EXPECT_EQ(*run_task(store.delete_run("r")), 3u);
  EXPECT_EQ(*run_task(store.delete_run("r")), 0u);
  EXPECT_TRUE(run_task(store.remove("absent")));
  EXPECT_EQ(store.size(), 1u);

  // Old enough to be collected: created in 1970.
  (void)run_task(store.save(checkpoint("old", "r", 0, "1970-01-01T00:00:00Z")));
  EXPECT_EQ(*run_task(store.gc(60)), 2u);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(checkpoint_cutoff_text(UINT64_MAX), "1970-01-01T00:00:00Z");
}

ExecutionRecord execution(std::string run, std::string started) {
  ExecutionRecord r;
  r.run_id = std::move(run);
  r.workflow_hash = "h";
  r.started_at = std::move(started);
  return r;
}

TEST(InMemoryExecutionStore, ReplacesPerRunAndEvictsTheEarliestWhenFull) {
  InMemoryExecutionStore store(2);
  (void)run_task(store.record(execution("b", "2024-01-01T00:00:02Z")));
  (void)run_task(store.record(execution("a", "2024-01-01T00:00:01Z")));
  auto updated = execution("a", "2024-01-01T00:00:01Z");
  updated.status = ExecutionStatus::Completed;
  updated.metadata["k"] = "v";
  (void)run_task(store.record(updated));  // an existing run never evicts
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ((*run_task(store.get("a")))->metadata.at("k"), "v");

  (void)run_task(store.record(execution("c", "2024-01-01T00:00:03Z")));
  EXPECT_FALSE(*run_task(store.get("a")));
  auto recent = *run_task(store.list_recent(10));
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].run_id, "c");

  ExecutionQuery query;
  query.since = "2024-01-01T00:00:03Z";
  EXPECT_EQ(run_task(store.search(query))->size(), 1u);
  EXPECT_TRUE(*run_task(store.remove("c")));
  EXPECT_FALSE(*run_task(store.remove("c")));
}

TEST(InMemoryIdempotencyStore, ExpiresAndReplaces) {
  InMemoryIdempotencyStore store;
  (void)run_task(store.put("k", "n", "h", core::ValueMap{{"x", 1}}, 60));
  (void)run_task(store.put("k", "n", "h", core::ValueMap{{"x", 2}}, 60));
  EXPECT_EQ((*run_task(store.get("k")))->find("x")->as_integer(), 2);
  EXPECT_FALSE(*run_task(store.get("absent")));
  EXPECT_EQ(*run_task(store.cleanup()), 0u);
  // A lifetime of zero stays valid for the rest of its second, then expires.
  (void)run_task(store.put("z", "n", "h", core::ValueMap{}, 0));
  EXPECT_EQ(idempotency_expiry_text(UINT64_MAX), "9999-12-31T23:59:59Z");
}

TEST(InMemoryDlq, FifoWithCapacityAndAssignedIds) {
  InMemoryDlq queue(2);
  DeadLetterEntry e;
  e.run_id = "r1";
  ASSERT_TRUE(run_task(queue.push(e)));
  e.run_id = "r2";
  e.id = "given";
  ASSERT_TRUE(run_task(queue.push(e)));
  auto full = run_task(queue.push(e));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "dead letter queue is full (capacity: 2)");

  auto peeked = *run_task(queue.peek(10));
  ASSERT_EQ(peeked.size(), 2u);
  EXPECT_TRUE(core::Uuid::parse(peeked[0].id));
  EXPECT_EQ(peeked[0].id.size(), 36u);
  EXPECT_EQ(peeked[1].id, "given");
  EXPECT_EQ((*run_task(queue.remove("given")))->run_id, "r2");
  EXPECT_EQ((*run_task(queue.pop()))->run_id, "r1");
  EXPECT_TRUE(*run_task(queue.is_empty()));
  EXPECT_EQ(DlqError::storage("x").message(), "DLQ error: x");
}

TEST(InMemoryHistoryStore, RunRecordWithAppendedNodes) {
  InMemoryHistoryStore store;
  NodeHistoryRecord n;
  n.node_id = "a";
  n.status = NodeRunStatus::Running;
  (void)run_task(store.append_node("r", n));
  EXPECT_FALSE(*run_task(store.get_history("r")));
  RunHistoryRecord run;
  run.run_id = "r";
  (void)run_task(store.record(run));
  n.status = NodeRunStatus::Completed;
  (void)run_task(store.append_node("r", n));
  auto h = *run_task(store.get_history("r"));
  ASSERT_TRUE(h);
  ASSERT_EQ(h->nodes.size(), 1u);
  EXPECT_EQ(h->nodes[0].status, NodeRunStatus::Completed);
}

TEST(UtcTime, WholeSecondsWithZ) {
  using namespace std::chrono;
  EXPECT_EQ(core::utc_rfc3339(system_clock::time_point(seconds(1714564800) + milliseconds(999))), "2024-05-01T12:00:00Z");
  EXPECT_EQ(core::utc_rfc3339(system_clock::time_point(seconds(-5))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(core::utc_now_rfc3339().size(), 20u);
}

}  // namespace
}  // namespace verided::infra
