// The transaction object on the real databases: statements and queries on the pinned
// connection, commit, rollback, use after the end, a refused commit and a dropped
// transaction.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "async/runtime.hpp"

#include "support/event_capture.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::connection::testing {
namespace {

class Transactions : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    table_ = quoted(db_->dialect(), db_->table_name("vtx_raw"));
    db_->raw("CREATE TABLE " + table_ + " (id INTEGER PRIMARY KEY, v TEXT)");
  }
  std::int64_t rows_outside() {
    return db_->raw("SELECT COUNT(*) AS n FROM " + table_).front().find("n")->as_integer();
  }
  std::optional<TxnDb> db_;
  std::string table_;
};

TEST_P(Transactions, QueryBindsAndReadsItsOwnWritesBeforeCommit) {
  auto tx = db_->begin();
  auto selected = run_task(tx->query("SELECT ? AS a, ? AS b", {Value(1), Value("x")}));
  ASSERT_TRUE(selected) << selected.error().to_string();
  ASSERT_EQ(selected->size(), 1u);
  EXPECT_EQ(selected->front().find("a")->as_integer(), 1);
  EXPECT_EQ(selected->front().find("b")->as_string().view(), "x");

  auto inserted = run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(7), Value("seven")}));
  ASSERT_TRUE(inserted) << inserted.error().to_string();
  EXPECT_TRUE(inserted->empty());
  auto seen = run_task(tx->query("SELECT v FROM " + table_ + " WHERE id = ?", {Value(7)}));
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(rows_outside(), 0);  // not visible to another connection yet
  ASSERT_TRUE(run_task(tx->commit()));
  EXPECT_TRUE(tx->is_finished());
  EXPECT_EQ(rows_outside(), 1);
}

TEST_P(Transactions, ColumnsOfOtherTypesComeBackAsTheirText) {
  if (db_->dialect() != Dialect::Postgres) GTEST_SKIP() << "PostgreSQL's own types";
  auto tx = db_->begin();
  auto rows = run_task(tx->query("SELECT DATE '2024-01-02' AS d, ?::int8 AS n", {Value(3)}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(rows->front().find("d")->as_string().view(), "2024-01-02");
  EXPECT_EQ(rows->front().find("n")->as_integer(), 3);
  EXPECT_TRUE(run_task(tx->commit()));
}

TEST_P(Transactions, ExecuteSendsTheTextUntranslated) {
  auto tx = db_->begin();
  auto affected = run_task(tx->execute("INSERT INTO " + table_ + " (id, v) VALUES (1, 'a'), (2, 'b')"));
  ASSERT_TRUE(affected) << affected.error().to_string();
  EXPECT_EQ(*affected, 2u);
  // A `?` reaches the server as it is: PostgreSQL refuses it, the others ask for a value.
  auto marked = run_task(tx->execute("UPDATE " + table_ + " SET v = 'c' WHERE id = ?"));
  EXPECT_FALSE(marked);
  EXPECT_TRUE(run_task(tx->rollback()));
  EXPECT_EQ(rows_outside(), 0);
}

TEST_P(Transactions, RollbackLeavesNothingAndTheEndIsFinal) {
  auto tx = db_->begin();
  ASSERT_TRUE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("a")})));
  ASSERT_TRUE(run_task(tx->rollback()));
  EXPECT_TRUE(tx->is_finished());
  EXPECT_FALSE(tx->is_open());
  EXPECT_EQ(rows_outside(), 0);
  const std::string finished = "transaction already committed or rolled back";
  EXPECT_EQ(run_task(tx->commit()).error().to_string(), finished);
  EXPECT_EQ(run_task(tx->rollback()).error().to_string(), finished);
  EXPECT_EQ(run_task(tx->execute("SELECT 1")).error().to_string(), finished);
  EXPECT_EQ(run_task(tx->query("SELECT 1", {})).error().to_string(), finished);
  EXPECT_TRUE(tx->is_finished());
}

// A failed statement leaves the transaction open; rolling back then leaves nothing of
// the statements that had succeeded.
TEST_P(Transactions, AFailedStepLeavesNothingCommitted) {
  auto tx = db_->begin();
  ASSERT_TRUE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("a")})));
  auto duplicate = run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("b")}));
  ASSERT_FALSE(duplicate);
  // SQLite reports no SQLSTATE, so its violation stays a database error.
  if (db_->dialect() != Dialect::Sqlite) {
    EXPECT_NE(duplicate.error().as<VantorError::ConstraintViolation>(), nullptr) << duplicate.error().to_string();
  }
  EXPECT_TRUE(tx->is_open());
  ASSERT_TRUE(run_task(tx->rollback()));
  EXPECT_EQ(rows_outside(), 0);
}

// PostgreSQL ends a transaction whose statement failed by rolling it back, even when it is
// asked to commit: that commit must not be reported as a success.
TEST_P(Transactions, CommitAfterAFailedStatementIsNoSilentSuccess) {
  auto tx = db_->begin();
  ASSERT_TRUE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("a")})));
  ASSERT_FALSE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("b")})));
  auto committed = run_task(tx->commit());
  if (db_->dialect() == Dialect::Postgres) {
    ASSERT_FALSE(committed);
    EXPECT_FALSE(tx->is_finished());
    EXPECT_EQ(rows_outside(), 0);
  } else {
    // Elsewhere a failed statement leaves the transaction intact: the first row commits.
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_EQ(rows_outside(), 1);
  }
}

TEST_P(Transactions, ARollbackToASavepointRecoversTheTransaction) {
  auto tx = db_->begin();
  ASSERT_TRUE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("a")})));
  ASSERT_TRUE(run_task(tx->execute("SAVEPOINT before_dup")));
  ASSERT_FALSE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("b")})));
  ASSERT_TRUE(run_task(tx->execute("ROLLBACK TO SAVEPOINT before_dup")));
  auto committed = run_task(tx->commit());
  ASSERT_TRUE(committed) << committed.error().to_string();
  EXPECT_EQ(rows_outside(), 1);
}

TEST_P(Transactions, TooManyPlaceholdersFailBeforeSendingAndKeepItOpen) {
  if (db_->dialect() != Dialect::Postgres) GTEST_SKIP() << "the placeholder limit is PostgreSQL's";
  auto tx = db_->begin();
  std::string sql = "SELECT 1 WHERE 1 IN (";
  std::vector<Value> params;
  for (int i = 0; i < 65536; ++i) {
    sql += i ? ",?" : "?";
    params.emplace_back(i);
  }
  sql += ")";
  auto refused = run_task(tx->query(sql, params));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  EXPECT_TRUE(run_task(tx->query("SELECT 1 AS one", {})));
  EXPECT_TRUE(run_task(tx->commit()));
}

TEST_P(Transactions, DroppedOpenTransactionWarnsAndRollsBack) {
  verided::testing::DiagCapture events;
  {
    auto tx = db_->begin();
    ASSERT_TRUE(run_task(tx->query("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {Value(1), Value("a")})));
  }
  auto warned = events.with_message("VantorTransaction dropped without commit or rollback -- implicit rollback will occur");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "verided_vantor::transaction");
  EXPECT_EQ(rows_outside(), 0);
  // A finished transaction drops silently.
  events.clear();
  {
    auto tx = db_->begin();
    ASSERT_TRUE(run_task(tx->commit()));
  }
  EXPECT_TRUE(events.events_for("verided_vantor::transaction").empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, Transactions, ::testing::ValuesIn(kSetups), setup_name);

// MariaDB rolls back the whole transaction it picks as a deadlock victim; the statements
// that follow would each commit on their own. The victim refuses them and its commit, the
// other transaction commits.
TEST(DeadlockVictim, RefusesLaterStatementsAndItsCommit) {
  TxnDb db(kSetups[3], 3);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  const std::string t = quoted(Dialect::MySql, db.table_name("vtx_deadlock"));
  db.raw("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v TEXT) ENGINE=InnoDB");
  db.raw("INSERT INTO " + t + " (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  std::latch first_rows_locked(2);
  struct Side {
    Txn tx;
    Result<Records, VantorError> second = Records{};
  };
  Side sides[2];
  auto racer = [&](int i) {
    Side& side = sides[i];
    auto tx = run_task(begin(db.engine()));
    if (!tx) {
      side.second = unexpected(tx.error());
      first_rows_locked.count_down();
      return;
    }
    side.tx = std::move(*tx);
    const int mine = i + 1, theirs = 2 - i;
    auto first = run_task(side.tx->query("UPDATE " + t + " SET v = 'x' WHERE id = ?", {Value(mine)}));
    first_rows_locked.arrive_and_wait();
    if (!first) {
      side.second = unexpected(first.error());
      return;
    }
    side.second = run_task(side.tx->query("UPDATE " + t + " SET v = 'y' WHERE id = ?", {Value(theirs)}));
  };
  std::thread a(racer, 0), b(racer, 1);
  a.join();
  b.join();
  ASSERT_TRUE(sides[0].tx && sides[1].tx);
  ASSERT_NE(sides[0].second.has_value(), sides[1].second.has_value()) << "exactly one deadlock victim";
  Side& victim = sides[0].second ? sides[1] : sides[0];
  Side& survivor = sides[0].second ? sides[0] : sides[1];
  const std::string deadlock = victim.second.error().to_string();
  auto late = run_task(victim.tx->query("UPDATE " + t + " SET v = 'late' WHERE id = ?", {Value(3)}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), deadlock);
  auto refused = run_task(victim.tx->commit());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(victim.tx->is_finished());
  ASSERT_TRUE(run_task(survivor.tx->commit()));
  auto rows = db.raw("SELECT id, v FROM " + t + " ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].find("v")->as_string().view(), "c");  // the late statement never ran
  // Both rows as the survivor wrote them: its own 'x', the victim's row 'y'.
  const int survivor_row = &survivor == &sides[0] ? 0 : 1;
  EXPECT_EQ(rows[survivor_row].find("v")->as_string().view(), "x");
  EXPECT_EQ(rows[1 - survivor_row].find("v")->as_string().view(), "y");
}

// PostgreSQL refuses the commit of a deferred constraint that fails: the error comes
// back, the transaction is over without being finished, and nothing was committed.
TEST(RefusedCommit, IsReportedAndEndsTheTransactionUnfinished) {
  TxnDb db(kSetups[1]);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  const std::string t = db.table_name("vtx_deferred");
  db.raw("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES " + t +
         " (id) DEFERRABLE INITIALLY DEFERRED)");
  auto tx = db.begin();
  ASSERT_TRUE(run_task(tx->query("INSERT INTO " + t + " (id, parent) VALUES (?, ?)", {Value(1), Value(99)})));
  auto refused = run_task(tx->commit());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<VantorError::ConstraintViolation>(), nullptr) << refused.error().to_string();
  EXPECT_FALSE(tx->is_finished());
  EXPECT_FALSE(tx->is_open());
  EXPECT_EQ(run_task(tx->rollback()).error().to_string(), "transaction already committed or rolled back");
  EXPECT_EQ(db.raw("SELECT COUNT(*) AS n FROM " + t).front().find("n")->as_integer(), 0);
  // The connection went back to the pool usable.
  auto next = db.begin();
  EXPECT_TRUE(run_task(next->query("SELECT 1 AS one", {})));
  EXPECT_TRUE(run_task(next->commit()));
}

}  // namespace
}  // namespace verided::vantor::connection::testing
