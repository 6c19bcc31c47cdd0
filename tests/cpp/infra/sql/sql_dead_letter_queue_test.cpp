// The SQL dead-letter queue on a SQLite file and on the real PostgreSQL server, including
// concurrent poppers and rows that cannot be decoded.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "infra/sql/postgres_dead_letter_queue.hpp"
#include "support/infra_test_support.hpp"

namespace verided::infra {
namespace {

using testing::Db;
using async::testing::run_task;
using testing::TestDb;

class SqlDlqTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDb>(GetParam(), 8);
    if (!db_->error().empty()) GTEST_FAIL() << db_->error();
  }
  std::shared_ptr<PostgresDlq> queue(std::size_t capacity = 100) {
    return run_task(PostgresDlq::create(db_->pool(), capacity));
  }
  std::unique_ptr<TestDb> db_;
};

DeadLetterEntry entry(std::string run_id, std::string id = {}) {
  DeadLetterEntry e;
  e.id = std::move(id);
  e.run_id = std::move(run_id);
  e.workflow_hash = "wf";
  e.error = "boom";
  e.failed_at = "2024-01-01T00:00:00Z";
  return e;
}

TEST_P(SqlDlqTest, PushPopRoundTripsEntriesAndAssignsIds) {
  auto q = queue();
  EXPECT_EQ(q->is_postgres(), GetParam() == Db::Postgres);
  auto full = entry("r1");
  full.inputs = core::ValueMap{{"a", core::Value(std::int64_t{1})}};
  full.partial_results = {{"load", core::ValueMap{{"out", core::Value(std::string("x"))}}}};
  full.retry_count = 2;
  ASSERT_TRUE(run_task(q->push(full)));
  EXPECT_FALSE(*run_task(q->is_empty()));
  auto popped = run_task(q->pop());
  ASSERT_TRUE(popped) << popped.error().message();
  ASSERT_TRUE(popped->has_value());
  EXPECT_EQ((*popped)->id.size(), 36u);
  full.id = (*popped)->id;
  EXPECT_EQ(**popped, full);
  EXPECT_FALSE(run_task(q->pop())->has_value());
  EXPECT_TRUE(*run_task(q->is_empty()));
}

TEST_P(SqlDlqTest, CapacityPeekListAndRemove) {
  auto q = queue(2);
  ASSERT_TRUE(run_task(q->push(entry("r1", "x"))));
  ASSERT_TRUE(run_task(q->push(entry("r2", "y"))));
  auto full = run_task(q->push(entry("r3")));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "dead letter queue is full (capacity: 2)");
  EXPECT_EQ(*run_task(q->len()), 2u);

  auto peeked = run_task(q->peek(5));
  auto listed = run_task(q->list(5));
  ASSERT_TRUE(peeked && listed);
  EXPECT_EQ(*peeked, *listed);
  EXPECT_EQ(peeked->size(), 2u);
  EXPECT_TRUE(run_task(q->peek(0))->empty());

  EXPECT_FALSE(run_task(q->remove("absent"))->has_value());
  auto removed = run_task(q->remove("y"));
  ASSERT_TRUE(removed && removed->has_value());
  EXPECT_EQ((*removed)->run_id, "r2");
  EXPECT_EQ(*run_task(q->len()), 1u);

  auto duplicate = run_task(q->push(entry("again", "x")));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().message().starts_with("DLQ error: insert failed: ")) << duplicate.error().message();
}

TEST_P(SqlDlqTest, UndecodableRowsStayQueued) {
  auto q = queue();
  db_->exec("INSERT INTO _verided_dlq (id, run_id, workflow_hash, error, inputs, failed_at, created_at) "
            "VALUES ('bad', 'r', 'wf', 'e', 'not json', 'f', '2000-01-01T00:00:00Z')");
  auto popped = run_task(q->pop());
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().message().starts_with("DLQ error: deserialize inputs: ")) << popped.error().message();
  auto removed = run_task(q->remove("bad"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(*run_task(q->len()), 1u);
}

TEST_P(SqlDlqTest, ConcurrentPoppersNeverShareAnEntry) {
  auto q = queue(1000);
  constexpr int kEntries = 60;
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(run_task(q->push(entry("r" + std::to_string(i)))));
  std::mutex mu;
  std::multiset<std::string> taken;
  std::atomic<int> errors{0};
  std::vector<std::thread> poppers;
  for (int t = 0; t < 6; ++t) {
    poppers.emplace_back([&] {
      while (true) {
        auto popped = run_task(q->pop());
        if (!popped) {
          // SQLite may report a busy database under this contention; that is a refusal,
          // never a shared entry.
          errors.fetch_add(1);
          if (errors.load() > 1000) return;
          continue;
        }
        if (!popped->has_value()) return;
        std::lock_guard lock(mu);
        taken.insert((*popped)->id);
      }
    });
  }
  for (auto& t : poppers) t.join();
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(*run_task(q->len()), 0u);
}

TEST_P(SqlDlqTest, FailedDetectionFallsBackToTheUrlsBackend) {
  auto pool = run_task(sql::Pool::connect(db_->url()));
  ASSERT_TRUE(pool);
  run_task(pool->close());
  auto q = run_task(PostgresDlq::create(*pool, 10));
  EXPECT_EQ(q->is_postgres(), GetParam() == Db::Postgres);
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlDlqTest, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

}  // namespace
}  // namespace verided::infra
