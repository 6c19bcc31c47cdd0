// The local-file checkpoint store on real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "infra/sql/sqlite_checkpoint_store.hpp"
#include "support/checkpoint_builder.hpp"
#include "support/infra_test_support.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;

// A checkpoint that also carries workflow inputs.
WorkflowCheckpoint checkpoint_with_inputs(std::string id, std::string run_id, std::uint64_t level,
                                          std::string created_at, std::vector<std::string> pending = {}) {
  WorkflowCheckpoint c =
      testing::checkpoint(std::move(id), std::move(run_id), level, std::move(created_at), std::move(pending));
  c.workflow_inputs = core::ValueMap{{"x", core::Value(std::int64_t{1})}};
  return c;
}

class SqliteCheckpointStoreTest : public ::testing::Test {
 protected:
  sql::testing::TempDir dir_;
  std::string path_ = dir_.file("checkpoints.db");
};

TEST_F(SqliteCheckpointStoreTest, SavesLoadsReplacesAndDeletes) {
  auto store = SqliteCheckpointStore::open(path_);
  ASSERT_TRUE(store) << store.error().message();
  auto first = checkpoint_with_inputs("c1", "r1", 1, "2024-01-01T00:00:00Z", {"b"});
  EXPECT_EQ(*run_task((*store)->save(first)), "c1");
  EXPECT_EQ(*run_task((*store)->load("c1")), first);

  auto second = checkpoint_with_inputs("c1", "r1", 2, "2024-01-02T00:00:00Z");
  ASSERT_TRUE(run_task((*store)->save(second)));
  EXPECT_EQ(*run_task((*store)->load("c1")), second);

  EXPECT_FALSE(run_task((*store)->load("absent"))->has_value());
  EXPECT_FALSE(run_task((*store)->load_latest("no-run"))->has_value());
  EXPECT_TRUE(run_task((*store)->remove("absent")));
  EXPECT_EQ(*run_task((*store)->delete_run("no-run")), 0u);
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("c2", "r1", 1, "2024-01-01T00:00:00Z"))));
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("c3", "r2", 1, "2024-01-01T00:00:00Z"))));
  EXPECT_EQ(*run_task((*store)->delete_run("r1")), 2u);
  ASSERT_TRUE(run_task((*store)->remove("c3")));
  EXPECT_FALSE(run_task((*store)->load("c3"))->has_value());
}

TEST_F(SqliteCheckpointStoreTest, LatestIsByCreatedAtAndIncompleteAreNewestFirst) {
  auto store = SqliteCheckpointStore::open(path_);
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("high", "r", 3, "2024-01-01T00:00:00Z", {"n"}))));
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("late", "r", 2, "2024-06-01T00:00:00Z", {"n"}))));
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("done", "r", 4, "2024-09-01T00:00:00Z"))));
  EXPECT_EQ((*run_task((*store)->load_latest("r")))->checkpoint_id, "done");

  auto incomplete = run_task((*store)->list_incomplete());
  ASSERT_TRUE(incomplete);
  ASSERT_EQ(incomplete->size(), 2u);
  EXPECT_EQ((*incomplete)[0].checkpoint_id, "late");
  EXPECT_EQ((*incomplete)[1].checkpoint_id, "high");

  // Within one second the checkpoint saved last is the latest, also when an older id is
  // saved again.
  for (const char* id : {"s1", "s2", "s3", "s1"}) {
    ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs(id, "same-second", 1, "2024-09-01T00:00:00Z", {"n"}))));
    EXPECT_EQ((*run_task((*store)->load_latest("same-second")))->checkpoint_id, id);
  }
}

TEST_F(SqliteCheckpointStoreTest, GcRemovesOnlyOlderThanTheCutoff) {
  auto store = SqliteCheckpointStore::open(path_);
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("old", "r", 1, "2000-01-01T00:00:00Z"))));
  ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("new", "r", 1, core::utc_now_rfc3339()))));
  // A maximum age beyond 1970 puts the cutoff at the epoch.
  EXPECT_EQ(*run_task((*store)->gc(std::numeric_limits<std::uint64_t>::max())), 0u);
  EXPECT_EQ(*run_task((*store)->gc(3600)), 1u);
  EXPECT_TRUE(run_task((*store)->load("new"))->has_value());
}

TEST_F(SqliteCheckpointStoreTest, ReopeningKeepsRowsAndMemoryDatabasesWork) {
  {
    auto store = SqliteCheckpointStore::open(path_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(run_task((*store)->save(checkpoint_with_inputs("kept", "r", 1, "2024-01-01T00:00:00Z"))));
  }
  auto reopened = SqliteCheckpointStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(run_task((*reopened)->load("kept"))->has_value());

  auto memory = SqliteCheckpointStore::open(":memory:");
  ASSERT_TRUE(memory);
  ASSERT_TRUE(run_task((*memory)->save(checkpoint_with_inputs("m", "r", 1, "2024-01-01T00:00:00Z"))));
  EXPECT_TRUE(run_task((*memory)->load("m"))->has_value());
}

TEST_F(SqliteCheckpointStoreTest, BadRowsAndBadPathsAreStorageOrSerializationErrors) {
  auto store = SqliteCheckpointStore::open(path_);
  ASSERT_TRUE(store);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                           "VALUES ('text', 'r', '{}', '2024-01-01T00:00:00Z');"
                           "INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                           "VALUES ('junk', 'r', x'7b7b', '2024-01-01T00:00:00Z');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto text = run_task((*store)->load("text"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "storage error: column read failed: Invalid column type Text at index: 0, name: data");
  auto junk = run_task((*store)->load("junk"));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), StoreError::Kind::Serialization);
  // A listing skips the rows it cannot read instead of failing for them.
  auto listed = run_task((*store)->list_incomplete());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());

  // A directory cannot be opened as a database; the message names no path.
  auto bad = SqliteCheckpointStore::open(dir_.file("missing/dir/x.db"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("storage error: failed to open SQLite database: "))
      << bad.error().message();
  EXPECT_EQ(bad.error().message().find("missing/dir"), std::string::npos);
}

}  // namespace
}  // namespace verided::infra
