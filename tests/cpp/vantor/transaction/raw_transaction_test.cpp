// The raw transaction (a pooled connection on which the handle sent BEGIN itself) on the
// real databases: its statements, commit and rollback, and the drop of an open one inside
// a runtime (a ROLLBACK task) and outside any (the pool's rollback). The engine has one
// connection, so the next borrower gets the very connection the dropped handle held.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::connection::testing {
namespace {

constexpr std::string_view kTarget = "verided_vantor::transaction";
constexpr std::string_view kScheduled =
    "VantorTransaction (raw) dropped without commit or rollback -- scheduling ROLLBACK";

// The dialects whose open transaction the borrower can see for itself.
constexpr Setup kRawSetups[] = {kSetups[0], kSetups[1]};

class RawTransactions : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam(), 1);
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    table_ = quoted(db_->dialect(), db_->table_name("vtx_rawtx"));
    db_->raw("CREATE TABLE " + table_ + " (id INTEGER PRIMARY KEY, v TEXT)");
  }

  std::string insert_sql() const { return "INSERT INTO " + table_ + " (id, v) VALUES (?, ?)"; }
  std::int64_t rows_outside() {
    return db_->raw("SELECT COUNT(*) AS n FROM " + table_).front().find("n")->as_integer();
  }

  // Begins a raw transaction inside the runtime, writes a row, then drops the handle
  // there, still open.
  void drop_open_inside_runtime() {
    ASSERT_TRUE(run_task(write_and_drop(&db_->engine(), insert_sql())));
  }

  static async::Task<bool> write_and_drop(Engine* engine, std::string insert) {
    auto tx = co_await begin_raw(*engine);
    if (!tx) co_return false;
    std::vector<Value> params{Value(1), Value("a")};
    auto written = co_await (*tx)->query(std::move(insert), std::move(params));
    co_return written.has_value();  // the handle is dropped here, on a worker of the runtime
  }

  // Whether the connection the pool hands out next still has a transaction open. It is
  // the pool's only connection: the call waits until whoever holds it gives it back.
  bool next_borrower_finds_open_transaction() {
    auto connection = run_task(db_->engine().primary_pool().acquire());
    EXPECT_TRUE(connection) << connection.error().display_text();
    if (!connection) return true;
    if (db_->dialect() == Dialect::Postgres) {
      auto row = run_task(connection->fetch_one(sql::Query("SELECT pg_current_xact_id_if_assigned() IS NOT NULL")));
      EXPECT_TRUE(row);
      if (!row) return true;
      auto assigned = row->get<bool>(0);
      return !assigned || *assigned;
    }
    // SQLite refuses a BEGIN inside an open transaction.
    auto begun = run_task(connection->execute(sql::Query("BEGIN")));
    if (!begun) return true;
    EXPECT_TRUE(run_task(connection->execute(sql::Query("ROLLBACK"))));
    return false;
  }

  std::optional<TxnDb> db_;
  std::string table_;
};

TEST_P(RawTransactions, CommitKeepsAndRollbackDiscardsTheWrites) {
  auto tx = run_task(begin_raw(db_->engine()));
  ASSERT_TRUE(tx) << tx.error().to_string();
  ASSERT_TRUE(run_task((*tx)->query(insert_sql(), {Value(1), Value("a")})));
  auto seen = run_task((*tx)->query("SELECT v FROM " + table_ + " WHERE id = ?", {Value(1)}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 1u);
  ASSERT_TRUE(run_task((*tx)->commit()));
  EXPECT_TRUE((*tx)->is_finished());
  EXPECT_FALSE((*tx)->is_open());
  auto again = run_task((*tx)->commit());
  ASSERT_FALSE(again);
  EXPECT_TRUE(std::holds_alternative<VantorError::TransactionFinished>(again.error().variant()));

  auto undone = run_task(begin_raw(db_->engine()));
  ASSERT_TRUE(undone);
  ASSERT_TRUE(run_task((*undone)->query(insert_sql(), {Value(2), Value("b")})));
  ASSERT_TRUE(run_task((*undone)->rollback()));
  EXPECT_EQ(rows_outside(), 1);
}

TEST_P(RawTransactions, DroppedOpenInsideARuntimeIsRolledBackByItsTask) {
  verided::testing::DiagCapture events;
  drop_open_inside_runtime();
  EXPECT_FALSE(next_borrower_finds_open_transaction());
  EXPECT_EQ(rows_outside(), 0);
  auto warned = events.with_message(std::string(kScheduled));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, kTarget);
  EXPECT_EQ(warned[0].level, observability::Level::Warn);
  for (const auto& e : events.events_for(std::string(kTarget))) EXPECT_NE(e.level, observability::Level::Error);
}

TEST_P(RawTransactions, DroppedOpenOutsideAnyRuntimeGoesBackToThePoolRolledBack) {
  verided::testing::DiagCapture events;
  {
    auto tx = run_task(begin_raw(db_->engine()));
    ASSERT_TRUE(tx) << tx.error().to_string();
    ASSERT_TRUE(run_task((*tx)->query(insert_sql(), {Value(1), Value("a")})));
  }  // dropped on the test thread
  EXPECT_FALSE(next_borrower_finds_open_transaction());
  EXPECT_EQ(rows_outside(), 0);
  auto warned = events.events_for(std::string(kTarget));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, observability::Level::Warn);
  EXPECT_EQ(warned[0].message,
            "VantorTransaction (raw) dropped without commit or rollback outside an async runtime -- ROLLBACK task "
            "skipped; the connection goes back to its pool, which rolls the transaction back before reuse");
}

INSTANTIATE_TEST_SUITE_P(Databases, RawTransactions, ::testing::ValuesIn(kRawSetups), setup_name);

// Begins a raw transaction inside the runtime, has the server end its session, then drops
// the handle there.
async::Task<bool> terminate_and_drop(Engine* engine) {
  auto tx = co_await begin_raw(*engine);
  if (!tx) co_return false;
  (void)co_await (*tx)->execute("SELECT pg_terminate_backend(pg_backend_pid())");
  co_return true;
}

// A connection whose server side is gone: the task's ROLLBACK fails, one ERROR carries
// the redacted driver error, and the pool still gets its place back.
TEST(RawTransactionDrop, AFailedRollbackIsLoggedOnceAndTheConnectionReleased) {
  TxnDb db(kSetups[1], 1);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  verided::testing::DiagCapture events;
  auto dropped = run_task(terminate_and_drop(&db.engine()));
  ASSERT_TRUE(dropped);
  auto next = run_task(db.engine().primary_pool().acquire());
  ASSERT_TRUE(next) << next.error().display_text();
  EXPECT_TRUE(run_task(next->fetch_one(sql::Query("SELECT 1"))));
  std::vector<observability::Event> errors;
  for (auto& e : events.events_for(std::string(kTarget)))
    if (e.level == observability::Level::Error) errors.push_back(e);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].message.starts_with("failed to rollback dropped transaction: ")) << errors[0].message;
  EXPECT_EQ(errors[0].message.find("postgres://"), std::string::npos);
  EXPECT_EQ(events.with_message(std::string(kScheduled)).size(), 1u);
}

}  // namespace
}  // namespace verided::vantor::connection::testing
