// The shared schema and the SQL checkpoint, execution and idempotency stores, on a SQLite
// file and on the real PostgreSQL server.
#include <gtest/gtest.h>

#include <thread>

#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/postgres_execution_store.hpp"
#include "infra/sql/postgres_idempotency_store.hpp"
#include "support/checkpoint_builder.hpp"
#include "support/event_capture.hpp"
#include "support/infra_test_support.hpp"
#include "support/manual_clock.hpp"

namespace verided::infra {
namespace {

using testing::Db;
using testing::checkpoint;
using async::testing::run_task;
using testing::TestDb;
using verided::testing::ManualClock;

class SqlStoreTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDb>(GetParam());
    if (!db_->error().empty()) GTEST_FAIL() << db_->error();
  }
  std::unique_ptr<TestDb> db_;
  ManualClock clock_;
};

TEST_P(SqlStoreTest, SchemaRoutineIsRepeatableAndConcurrent) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      auto pool = run_task(sql::Pool::connect(db_->url()));
      if (!pool || !run_task(postgres_infra::ensure_schema(*pool))) failures.fetch_add(1);
      if (pool) run_task(pool->close());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto rows = run_task(db_->pool().fetch_all(sql::Query("SELECT version, description FROM _verided_infra_version")));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*(*rows)[0].get<std::string>("description"), "initial schema");
}

TEST_P(SqlStoreTest, CheckpointUpsertReplacesTheWholeRowAndTracksCompleteness) {
  PostgresCheckpointStore store(db_->pool(), clock_.wall());
  ASSERT_TRUE(run_task(store.save(checkpoint("c", "r", 1, "2024-01-01T00:00:00Z", {"n"}))));
  ASSERT_EQ(run_task(store.list_incomplete())->size(), 1u);
  auto done = checkpoint("c", "r", 2, "2024-05-01T00:00:00Z");
  ASSERT_TRUE(run_task(store.save(done)));
  EXPECT_TRUE(run_task(store.list_incomplete())->empty());
  EXPECT_EQ(*run_task(store.load("c")), done);
  auto created = run_task(db_->pool().fetch_one(sql::Query("SELECT created_at FROM _verided_checkpoints")));
  EXPECT_EQ(*created->get<std::string>(0), "2024-05-01T00:00:00Z");
  // The columns say what the record says, so gc judges by the record's time: a cutoff of
  // 2024-03-01 keeps the row, one past May removes it.
  clock_.advance(std::chrono::seconds(60 * 86400));
  EXPECT_EQ(*run_task(store.gc(0)), 0u);
  clock_.advance(std::chrono::seconds(90 * 86400));
  EXPECT_EQ(*run_task(store.gc(0)), 1u);
}

// The end of a run deletes its checkpoints by run_id, a column outside the digest: a row of
// another run whose column was edited to name this one is kept (and reported), never deleted.
TEST_P(SqlStoreTest, DeleteRunSparesARowWhoseRunColumnWasEdited) {
  PostgresCheckpointStore store(db_->pool(), clock_.wall());
  for (const char* id : {"a1", "a2"}) ASSERT_TRUE(run_task(store.save(checkpoint(id, "a", 1, "2024-01-01T00:00:00Z"))));
  for (const char* id : {"b1", "b2"}) ASSERT_TRUE(run_task(store.save(checkpoint(id, "b", 1, "2024-01-01T00:00:00Z"))));
  ASSERT_TRUE(run_task(db_->pool().execute(
      sql::Query("UPDATE _verided_checkpoints SET run_id = 'a' WHERE checkpoint_id = 'b1'"))));
  verided::testing::DiagCapture capture;
  EXPECT_EQ(*run_task(store.delete_run("a")), 2u);
  EXPECT_EQ((*run_task(store.load("b1")))->run_id, "b");
  EXPECT_FALSE(run_task(store.load("a1"))->has_value());
  const auto events = capture.events_for("verided_infra::checkpoints");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("checkpoint_id"), "b1");
  // Nor does run b's end delete it: its column no longer names b. It stays, loadable by id.
  EXPECT_EQ(*run_task(store.delete_run("b")), 1u);
  EXPECT_TRUE(run_task(store.load("b1"))->has_value());
}

TEST_P(SqlStoreTest, CheckpointLatestOrdersByLevelThenCreatedThenUpdated) {
  PostgresCheckpointStore store(db_->pool(), clock_.wall());
  ASSERT_TRUE(run_task(store.save(checkpoint("lvl3", "r", 3, "2024-01-01T00:00:00Z"))));
  ASSERT_TRUE(run_task(store.save(checkpoint("lvl2", "r", 2, "2024-06-01T00:00:00Z"))));
  EXPECT_EQ((*run_task(store.load_latest("r")))->checkpoint_id, "lvl3");
  ASSERT_TRUE(run_task(store.save(checkpoint("lvl3-later", "r", 3, "2024-02-01T00:00:00Z"))));
  EXPECT_EQ((*run_task(store.load_latest("r")))->checkpoint_id, "lvl3-later");
  clock_.advance(std::chrono::seconds(10));
  ASSERT_TRUE(run_task(store.save(checkpoint("lvl3-updated", "r", 3, "2024-02-01T00:00:00Z"))));
  EXPECT_EQ((*run_task(store.load_latest("r")))->checkpoint_id, "lvl3-updated");

  // Per-node checkpoints of one level share level and second: the one written last wins.
  for (const char* id : {"n1", "n2", "n3"}) {
    ASSERT_TRUE(run_task(store.save(checkpoint(id, "same-second", 1, "2024-09-01T00:00:00Z", {"n"}))));
    EXPECT_EQ((*run_task(store.load_latest("same-second")))->checkpoint_id, id);
  }

  EXPECT_FALSE(run_task(store.load_latest("other"))->has_value());
  EXPECT_FALSE(run_task(store.load("absent"))->has_value());
  EXPECT_TRUE(run_task(store.remove("absent")));
  EXPECT_EQ(*run_task(store.delete_run("other")), 0u);
  EXPECT_EQ(*run_task(store.delete_run("r")), 4u);
}

TEST_P(SqlStoreTest, CheckpointFailuresNameTheOperation) {
  PostgresCheckpointStore store(db_->pool(), clock_.wall());
  db_->exec(
      "INSERT INTO _verided_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, is_complete, "
      "created_at, updated_at) VALUES ('bad', 'r', 'wf', 'not json', 0, 0, 'a', 'b')");
  auto bad = run_task(store.load("bad"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("serialization error: ")) << bad.error().message();
  // A listing skips the row it cannot read instead of failing for it.
  auto listed = run_task(store.list_incomplete());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
  db_->exec("DROP TABLE _verided_checkpoints");
  auto gone = run_task(store.delete_run("r"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("storage error: delete_run failed: ")) << gone.error().message();
}

ExecutionRecord execution(std::string run_id, std::string started_at, ExecutionStatus status = ExecutionStatus::Running,
                          std::map<std::string, std::string> metadata = {}) {
  ExecutionRecord r;
  r.run_id = std::move(run_id);
  r.workflow_hash = "wf";
  r.status = status;
  r.started_at = std::move(started_at);
  r.node_count = 3;
  r.metadata = std::move(metadata);
  return r;
}

TEST_P(SqlStoreTest, ExecutionUpsertKeepsIdentityAndHoldsLongDurations) {
  PostgresExecutionStore store(db_->pool(), clock_.wall());
  ASSERT_TRUE(run_task(store.record(execution("r", "2024-01-01T00:00:00Z"))));
  auto finished = execution("r", "2024-03-03T00:00:00Z", ExecutionStatus::Completed, {{"k", "v"}});
  finished.node_count = 9;
  finished.completed_at = "2024-01-01T01:00:00Z";
  finished.duration_us = 3'600'000'000;  // one hour: past 32 bits
  finished.error = "boom";
  ASSERT_TRUE(run_task(store.record(finished)));
  auto got = run_task(store.get("r"));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->started_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*got)->node_count, 3u);
  EXPECT_EQ((*got)->status, ExecutionStatus::Completed);
  EXPECT_EQ((*got)->duration_us, std::optional<std::uint64_t>(3'600'000'000));
  EXPECT_EQ((*got)->metadata, finished.metadata);
  EXPECT_EQ((*got)->error, finished.error);

  EXPECT_TRUE(*run_task(store.remove("r")));
  EXPECT_FALSE(*run_task(store.remove("r")));
  EXPECT_FALSE(run_task(store.get("r"))->has_value());
}

TEST_P(SqlStoreTest, ExecutionSearchFiltersBoundsAndMetadata) {
  PostgresExecutionStore store(db_->pool(), clock_.wall());
  ASSERT_TRUE(run_task(store.record(execution("a", "2024-01-01T00:00:00Z", ExecutionStatus::Running, {{"a", "1"}, {"b", "2"}}))));
  ASSERT_TRUE(run_task(store.record(execution("b", "2024-01-02T00:00:00Z", ExecutionStatus::Failed, {{"a", "2"}}))));
  ASSERT_TRUE(run_task(store.record(execution("c", "2024-01-03T00:00:00Z", ExecutionStatus::Failed))));

  auto recent = run_task(store.list_recent(1));
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].run_id, "c");
  EXPECT_TRUE(run_task(store.list_recent(0))->empty());

  auto ids = [&](ExecutionQuery q) {
    std::vector<std::string> out;
    auto found = run_task(store.search(std::move(q)));
    EXPECT_TRUE(found) << found.error().message();
    if (found) {
      for (auto& r : *found) out.push_back(r.run_id);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids({}), (V{"c", "b", "a"}));
  EXPECT_EQ(ids({.status = ExecutionStatus::Failed}), (V{"c", "b"}));
  EXPECT_EQ(ids({.since = "2024-01-02T00:00:00Z", .until = "2024-01-03T00:00:00Z"}), (V{"b"}));
  EXPECT_EQ(ids({.metadata = {{"a", "1"}}}), (V{"a"}));
  EXPECT_EQ(ids({.workflow_hash = "other"}), V{});
  EXPECT_EQ(ids({.limit = 0}), V{});
}

TEST(ExecutionSearchStatementTest, JoinsOnlyFixedConditions) {
  EXPECT_EQ(to_dollar_placeholders(execution_search_statement({}).sql),
            "SELECT run_id, workflow_hash, status, started_at, completed_at, duration_us, node_count, error, metadata "
            "FROM _verided_executions  ORDER BY started_at || '' DESC LIMIT $1");
  // Past the indexes: a damaged one would list a run twice and drop another.
  auto both = execution_search_statement({.status = ExecutionStatus::Failed, .workflow_hash = "h"});
  EXPECT_TRUE(to_dollar_placeholders(both.sql).ends_with(
      "FROM _verided_executions WHERE status || '' = $1 AND workflow_hash || '' = $2 ORDER BY started_at || '' DESC "
      "LIMIT $3"));
  EXPECT_EQ(both.arguments, (std::vector<std::string>{"Failed", "h"}));
}

TEST_P(SqlStoreTest, ExecutionRowWithUnknownStatusFails) {
  PostgresExecutionStore store(db_->pool(), clock_.wall());
  db_->exec("INSERT INTO _verided_executions (run_id, workflow_hash, status, started_at, node_count, created_at) "
            "VALUES ('r', 'wf', 'running', '2024-01-01T00:00:00Z', 1, '2024-01-01T00:00:00Z')");
  auto got = run_task(store.get("r"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "storage error: unknown execution status: running");
  EXPECT_FALSE(run_task(store.list_recent(10)));
}

TEST_P(SqlStoreTest, IdempotencyExpiresByTheClockAndCleanupRemoves) {
  auto store = run_task(PostgresIdempotencyStore::create(db_->pool(), clock_.wall()));
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->is_postgres(), GetParam() == Db::Postgres);
  const core::ValueMap outputs{{"out", core::Value(std::string("x"))}, {"n", core::Value(std::int64_t{2})}};
  EXPECT_FALSE(run_task((*store)->get("k"))->has_value());
  ASSERT_TRUE(run_task((*store)->put("k", "node", "wf", outputs, 0)));
  ASSERT_TRUE(run_task((*store)->put("long", "node", "wf", outputs, 86400)));
  EXPECT_EQ(*run_task((*store)->get("k")), outputs);  // still valid within its second

  clock_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(run_task((*store)->get("k"))->has_value());
  auto rows = run_task(db_->pool().fetch_all(sql::Query("SELECT idempotency_key FROM _verided_idempotency")));
  EXPECT_EQ(rows->size(), 2u);  // the expired row waits for cleanup
  EXPECT_EQ(*run_task((*store)->cleanup()), 1u);
  EXPECT_EQ(*run_task((*store)->cleanup()), 0u);

  const core::ValueMap replaced{{"out", core::Value(std::string("y"))}};
  ASSERT_TRUE(run_task((*store)->put("long", "node", "wf", replaced, 10)));
  EXPECT_EQ(*run_task((*store)->get("long")), replaced);
  clock_.advance(std::chrono::seconds(11));
  EXPECT_FALSE(run_task((*store)->get("long"))->has_value());

  // A lifetime past year 9999 is clamped there, so the expiry text still sorts after now.
  ASSERT_TRUE(run_task((*store)->put("forever", "node", "wf", outputs, std::numeric_limits<std::uint64_t>::max())));
  EXPECT_EQ(*run_task((*store)->get("forever")), outputs);
  auto expiry = run_task(db_->pool().fetch_one(
      sql::Query("SELECT expires_at FROM _verided_idempotency WHERE idempotency_key = 'forever'")));
  EXPECT_EQ(*expiry->get<std::string>(0), "9999-12-31T23:59:59Z");
}

TEST_P(SqlStoreTest, IdempotencyErrorsAreRedactedStorageOrSerialization) {
  auto store = run_task(PostgresIdempotencyStore::create(db_->pool(), clock_.wall()));
  ASSERT_TRUE(store);
  db_->exec("INSERT INTO _verided_idempotency VALUES ('bad', 'n', 'wf', '[1]', 'a', '9999-12-31T23:59:59Z')");
  auto bad = run_task((*store)->get("bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IdempotencyStoreError::Kind::Serialization);

  db_->exec("DROP TABLE _verided_idempotency");
  auto gone = run_task((*store)->put("k", "n", "wf", {}, 1));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("storage error: idempotency put failed: ")) << gone.error().message();
  EXPECT_EQ(gone.error().message().find(db_->url()), std::string::npos);
}

TEST(DurabilityUrlTest, UrlConstructorsPrepareTheSchemaAndMaskTheirErrors) {
  sql::testing::TempDir dir;
  auto good = run_task(PostgresExecutionStore::connect("sqlite://" + dir.file("ok.db") + "?mode=rwc"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_TRUE(run_task((*good)->list_recent(5))->empty());

  auto bad_path = run_task(PostgresCheckpointStore::connect("sqlite://" + dir.file("no/such/dir/x.db")));
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().find("no/such"), std::string::npos) << bad_path.error();

  // An object in the way of an index is no creation race: the schema routine reports it.
  const std::string blocked = "sqlite://" + dir.file("blocked.db") + "?mode=rwc";
  {
    auto pool = run_task(sql::Pool::connect(blocked));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(run_task(pool->execute(sql::Query("CREATE TABLE idx_verided_cp_run_id (x)"))));
    run_task(pool->close());
  }
  auto schema = run_task(PostgresCheckpointStore::connect(blocked));
  ASSERT_FALSE(schema);
  EXPECT_TRUE(schema.error().starts_with("storage error: schema error: ")) << schema.error();
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlStoreTest, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

}  // namespace
}  // namespace verided::infra
