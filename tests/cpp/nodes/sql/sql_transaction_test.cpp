// SQLTransactionNode on the three databases: begin_and_execute commits or rolls back as a
// whole, the separate actions work on a one-connection pool and are refused on larger ones,
// savepoints, the isolation level reaches the database, and a connection never comes back
// from the pool with a transaction open.
#include <gtest/gtest.h>

#include "nodes/sql/sql_node_fixture.hpp"

namespace verided::nodes::sql_nodes::testing {
namespace {

// Builds one entry of a queries list. The params key is left out when there are none, so such an
// entry carries only its query text.
Value statement(std::string sql, core::Array params = {}) {
  ValueMap q{{"query", Value(std::move(sql))}};
  if (!params.empty()) q.insert("params", Value(std::move(params)));
  return Value(std::move(q));
}

TEST(SqlTransactionConfigTest, IsolationLevelTextsAndInputChecks) {
  auto factory = sql_transaction_factory();
  // Letter case and the separator between the words make no difference: "ReadCommitted", "read
  // committed" and "read_committed" all pass. The level is checked when the node is made, so no
  // pool is needed here.
  for (std::string_view ok : {"read_committed", "ReadCommitted", "repeatable_read", "RepeatableRead", "serializable",
                              "Serializable", "SERIALIZABLE", "read committed"})
    EXPECT_TRUE(factory->create(ValueMap{{"isolation_level", ok}}).has_value()) << ok;
  auto unknown = factory->create(ValueMap{{"isolation_level", "snapshot"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "invalid input 'isolation_level': expected one of \"read_committed\", "
                                       "\"repeatable_read\", \"serializable\", got \"snapshot\"");

  SqlNodes nodes;
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  const std::string key = nodes.connect("sqlite::memory:");
  // The rows pin down the order of the checks: pool, then action, then the inputs that action
  // needs. With the unregistered key "nowhere", a bad savepoint name is still the error reported,
  // so the name is checked before the pool is looked up. "Commit" gets as far as asking for
  // transaction_id, which shows that the case of an action is ignored.
  for (const Case& c :
       {Case{{{"action", "begin"}}, "missing required input: pool"},
        Case{{{"pool", key}}, "missing required input: action"},
        Case{{{"pool", key}, {"action", "start"}},
             "invalid input 'action': expected one of \"begin\", \"commit\", \"rollback\", \"begin_and_execute\", "
             "\"savepoint\", \"release_savepoint\", \"rollback_to_savepoint\", got \"start\""},
        Case{{{"pool", key}, {"action", "Commit"}}, "missing required input: transaction_id"},
        Case{{{"pool", key}, {"action", "commit"}}, "missing required input: transaction_id"},
        Case{{{"pool", key}, {"action", "savepoint"}}, "missing required input: savepoint_name"},
        Case{{{"pool", "nowhere"}, {"action", "savepoint"}, {"savepoint_name", "sp-1"}},
             "invalid input 'savepoint_name': expected non-empty alphanumeric characters and underscores, got sp-1"},
        Case{{{"pool", "nowhere"}, {"action", "savepoint"}, {"savepoint_name", ""}},
             "invalid input 'savepoint_name': expected non-empty alphanumeric characters and underscores, got "},
        Case{{{"pool", "nowhere"}, {"action", "release_savepoint"}, {"savepoint_name", "sp\xc3\xa9"}},
             "invalid input 'savepoint_name': expected non-empty alphanumeric characters and underscores, got sp\xc3\xa9"},
        Case{{{"pool", "nowhere"}, {"action", "begin_and_execute"}}, "node execution failed: no pool registered under key 'nowhere'"}})
    EXPECT_EQ(error_of(nodes.transaction(c.inputs)), c.error) << c.inputs.debug();
}

TEST(SqlTransactionTest, EmptyStatementListsCommitAtOnce) {
  SqlNodes nodes;
  const std::string key = nodes.connect("sqlite::memory:");
  // The null value is never passed on; it marks the round in which the queries key is left out. An
  // empty list and an absent one must give the same result.
  for (const Value& queries : {Value(core::Array{}), Value()}) {
    ValueMap inputs{{"pool", key}, {"action", "begin_and_execute"}};
    if (!queries.is_null()) inputs.insert("queries", queries);
    auto r = nodes.transaction(inputs);
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(r->find("status")->as_string().view(), "committed");
    EXPECT_EQ(r->find("rows_affected")->as_integer(), 0);
    // An id is handed out even though no statement ran.
    EXPECT_EQ(r->find("transaction_id")->as_string().size(), 36u);
  }
  // Queries of another kind are refused: read as none, the transaction would commit without
  // running the statement given.
  EXPECT_EQ(error_of(nodes.transaction({{"pool", key}, {"action", "begin_and_execute"},
                                        {"queries", Value(ValueMap{{"query", "SELECT 1"}})}})),
            "invalid input 'queries': expected an array, got an object (value not shown)");
}

// The three databases, each test with tables of its own; `other` is a second pool on the
// same database, to look from outside the transaction under test.
class OnServers : public ::testing::TestWithParam<std::string> {
 protected:
  // schema_ is built for each parameter, so its error fails the SQLite and MariaDB runs as well. A
  // fatal failure here makes GoogleTest skip the test body but still call TearDown.
  void SetUp() override {
    ASSERT_TRUE(schema_.error().empty()) << schema_.error();
    // SQLite gets a file and not a memory database, because other_ and the pool under test must
    // see the same data and each memory connection would have its own. mode=rwc lets SQLite create
    // the file on first connect.
    url_ = GetParam() == "postgres" ? schema_.url()
           : GetParam() == "mariadb" ? sql::testing::mysql_url()
                                      : sql::testing::with_query("sqlite://" + dir_.file("tx.db"), "mode=rwc");
    table_ = unique_name("tx");
    other_ = nodes_.connect(url_, 2);
    ASSERT_TRUE(nodes_.query(other_, fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, v TEXT)", table_)).has_value());
  }
  void TearDown() override {
    // Only the MariaDB table is dropped by hand; the others live in dir_ or under the URL of
    // schema_. The result is discarded, so a drop that fails, for instance after an unfinished
    // SetUp, does not fail the test.
    if (GetParam() == "mariadb") (void)nodes_.query(other_, "DROP TABLE " + table_);
  }

  // Counts through other_, so it sees only what has been committed by the pool under test.
  // COUNT(*) gives one row even for an empty table, so no rows means the query itself gave
  // nothing; -1 keeps that apart from a true 0.
  std::int64_t count() {
    auto rows = nodes_.rows(other_, fmt::format("SELECT COUNT(*) AS n FROM {}", table_));
    return rows.empty() ? -1 : rows[0].as_object().find("n")->as_integer();
  }
  // The id is the primary key, so inserting the same id twice is how the tests make a statement
  // fail on each database.
  Value insert(int id) { return statement(fmt::format("INSERT INTO {} VALUES ($1, 'x')", table_), {Value(id)}); }
  // Adds the pool and action to whatever further inputs the caller gives; `more` is taken by
  // value, so the caller's own map stays as it was.
  ValueMap action(const std::string& pool, std::string_view name, ValueMap more = {}) {
    more.insert("pool", pool);
    more.insert("action", name);
    return more;
  }

  // Members are destroyed in reverse order, so nodes_ goes before dir_ and schema_, which its
  // pools depend on. Keep nodes_ below them.
  sql::testing::PgSchema schema_;
  sql::testing::TempDir dir_;
  SqlNodes nodes_;
  std::string url_, table_, other_;
};

TEST_P(OnServers, BeginAndExecuteCommitsEveryStatement) {
  // Three connections are allowed here, unlike for the separate actions, because begin_and_execute
  // takes the whole transaction in one call.
  const std::string key = nodes_.connect(url_, 3);
  auto r = nodes_.transaction(action(
      key, "begin_and_execute",
      {{"queries", core::Array{statement(fmt::format("INSERT INTO {} VALUES (1, 'a'), (2, 'b')", table_)),
                               statement(fmt::format("INSERT INTO {} VALUES (3, 'c'), (4, 'd'), (5, 'e')", table_))}}}));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r->find("rows_affected")->as_integer(), 5);
  EXPECT_EQ(r->find("status")->as_string().view(), "committed");
  // The results follow the order of the queries, with an index that starts at 0. The total above
  // is their sum: 2 + 3 = 5.
  EXPECT_EQ(r->find("results")->as_array(),
            (core::Array{Value(ValueMap{{"query_index", 0}, {"rows_affected", 2}, {"status", "ok"}}),
                         Value(ValueMap{{"query_index", 1}, {"rows_affected", 3}, {"status", "ok"}})}));
  EXPECT_EQ(count(), 5);
}

TEST_P(OnServers, AFailingStatementUndoesTheEarlierOnes) {
  // With a single connection, the plain insert at the end has to run on the one that the failed
  // transactions used.
  const std::string key = nodes_.connect(url_, 1);
  // The third statement is never sent: it would have inserted row 9.
  auto failed = nodes_.transaction(action(
      key, "begin_and_execute",
      {{"queries", core::Array{insert(1), insert(1), insert(9)}}}));
  // The index counts from 0, so query 1 is the second insert of id 1, which breaks the primary
  // key. Only the start is compared, as the rest of the text comes from the database.
  EXPECT_TRUE(error_of(failed).starts_with("node execution failed: transaction query 1 failed (rolled back): "))
      << error_of(failed);
  // Here the two inserts are good and the third entry has no query text. The error names the entry
  // and the key, and neither insert may survive.
  auto shapeless = nodes_.transaction(action(
      key, "begin_and_execute",
      {{"queries", core::Array{insert(1), insert(2), Value(ValueMap{{"params", core::Array{}}})}}}));
  EXPECT_EQ(error_of(shapeless), "invalid input 'queries[2].query': expected string, got missing or non-string");
  auto not_object = nodes_.transaction(action(key, "begin_and_execute", {{"queries", core::Array{insert(1), Value(3)}}}));
  EXPECT_EQ(error_of(not_object),
            "invalid input 'queries': expected array of objects with 'query' key, got non-object at index 1");
  // Covers all three failed calls together: each list starts with a valid insert(1), so a row left
  // by one of them would show up here.
  EXPECT_EQ(count(), 0);
  // The one connection of the pool came back clean: a plain statement commits on its own.
  ASSERT_TRUE(nodes_.query(key, fmt::format("INSERT INTO {} VALUES (7, 'y')", table_)).has_value());
  EXPECT_EQ(count(), 1);
}

TEST_P(OnServers, SeparateActionsOnAOneConnectionPool) {
  // The separate actions are independent calls, tied together only by the connection they share. A
  // pool of one guarantees that the inserts between them join the transaction.
  const std::string key = nodes_.connect(url_, 1);
  auto begun = nodes_.transaction(action(key, "begin"), ValueMap{{"isolation_level", "serializable"}});
  ASSERT_TRUE(begun.has_value()) << error_of(begun);
  EXPECT_EQ(begun->find("status")->as_string().view(), "begun");
  const std::string id = begun->find("transaction_id")->as_string().str();
  // The id is recorded from begin until commit; the check after the commit expects it to be gone.
  EXPECT_TRUE(sql_transaction_is_recorded(id));
  ASSERT_TRUE(nodes_.query(key, fmt::format("INSERT INTO {} VALUES (1, 'a')", table_)).has_value());
  // No transaction_id is given, and the savepoint still works, since the connection decides which
  // transaction is meant. The output then reports "none", whereas the rollback below passes the id
  // and gets it back.
  auto saved = nodes_.transaction(action(key, "savepoint", {{"savepoint_name", "sp_1"}}));
  ASSERT_TRUE(saved.has_value()) << error_of(saved);
  EXPECT_EQ(saved->find("transaction_id")->as_string().view(), "none");
  ASSERT_TRUE(nodes_.query(key, fmt::format("INSERT INTO {} VALUES (2, 'b')", table_)).has_value());
  // The savepoint name comes from the second argument this time, the same place that gave begin
  // its isolation level, and not from the inputs.
  auto undone = nodes_.transaction(action(key, "rollback_to_savepoint", {{"transaction_id", id}}),
                                   ValueMap{{"savepoint_name", "sp_1"}});
  ASSERT_TRUE(undone.has_value()) << error_of(undone);
  EXPECT_EQ(undone->find("status")->as_string().view(), "rolled_back_to_savepoint");
  EXPECT_EQ(undone->find("transaction_id")->as_string().view(), id);
  // Rolling back to a savepoint undoes the work after it but keeps the savepoint itself, so it can
  // still be released.
  auto released = nodes_.transaction(action(key, "release_savepoint", {{"savepoint_name", "sp_1"}}));
  ASSERT_TRUE(released.has_value()) << error_of(released);
  if (GetParam() == "postgres") {
    // The transaction runs at the node's isolation level.
    EXPECT_EQ(nodes_.rows(key, "SELECT current_setting('transaction_isolation') AS level"),
              (core::Array{Value(ValueMap{{"level", "serializable"}})}));
  }
  if (GetParam() == "mariadb") {
    // InnoDB lists every open transaction in this table, so the query picks out the one of its own
    // connection. It has to run on key, before the commit, or there would be no row to find.
    EXPECT_EQ(nodes_.rows(key, "SELECT trx_isolation_level AS level FROM information_schema.innodb_trx "
                               "WHERE trx_mysql_thread_id = CONNECTION_ID()"),
              (core::Array{Value(ValueMap{{"level", "SERIALIZABLE"}})}));
  }
  // Still open: nothing is visible from another connection until the commit.
  if (GetParam() != "sqlite") {
    // Row 1 is inserted but not committed, so the outside pool must still count 0.
    EXPECT_EQ(count(), 0);
  }
  auto committed = nodes_.transaction(action(key, "commit", {{"transaction_id", id}}));
  ASSERT_TRUE(committed.has_value()) << error_of(committed);
  EXPECT_EQ(committed->find("status")->as_string().view(), "committed");
  EXPECT_FALSE(sql_transaction_is_recorded(id));
  // Row 1 came before the savepoint and is kept; row 2 came after it and was undone, although the
  // transaction as a whole committed.
  EXPECT_EQ(nodes_.rows(other_, fmt::format("SELECT id FROM {}", table_)), (core::Array{Value(ValueMap{{"id", 1}})}));

  // The commit must have freed the connection, or this second begin would fall inside the first
  // transaction.
  auto again = nodes_.transaction(action(key, "begin"));
  ASSERT_TRUE(again.has_value()) << error_of(again);
  ASSERT_TRUE(nodes_.query(key, fmt::format("INSERT INTO {} VALUES (3, 'c')", table_)).has_value());
  const std::string second = again->find("transaction_id")->as_string().str();
  auto rolled = nodes_.transaction(action(key, "rollback", {{"transaction_id", second}}));
  ASSERT_TRUE(rolled.has_value()) << error_of(rolled);
  EXPECT_EQ(rolled->find("status")->as_string().view(), "rolled_back");
  // Still the single row from the first transaction: row 3 went with the rollback.
  EXPECT_EQ(count(), 1);
}

TEST_P(OnServers, SeparateActionsAreRefusedOnLargerPools) {
  const std::string key = nodes_.connect(url_, 2);
  struct Case {
    ValueMap inputs;
    std::string_view action;
  };
  // Each row has the inputs its action needs, so the size of the pool is the only ground for
  // refusal. The id "t-1" was never begun, yet the error is about the pool and not about the id.
  for (const Case& c : {Case{action(key, "begin"), "begin"},
                        Case{action(key, "commit", {{"transaction_id", "t-1"}}), "commit"},
                        Case{action(key, "rollback", {{"transaction_id", "t-1"}}), "rollback"},
                        Case{action(key, "savepoint", {{"savepoint_name", "sp"}}), "savepoint"},
                        Case{action(key, "release_savepoint", {{"savepoint_name", "sp"}}), "release_savepoint"},
                        Case{action(key, "rollback_to_savepoint", {{"savepoint_name", "sp"}}), "rollback_to_savepoint"}}) {
    auto r = nodes_.transaction(c.inputs);
    // The limit counts, not the present size: the pool may hold 2 connections and is refused while
    // it has opened only 1.
    EXPECT_EQ(error_of(r), fmt::format("node execution failed: separate '{}' action refused on pool '{}': it may hold 2 "
                                       "connections, so the statements of one transaction could run on different "
                                       "connections; use begin_and_execute instead",
                                       c.action, key));
  }
  // Nothing was sent: the pool still holds only the connection its connect opened.
  EXPECT_EQ(nodes_.registry().get(key)->size(), 1u);
}

TEST_P(OnServers, AConnectionNeverComesBackWithATransactionOpen) {
  // One connection forces the insert onto the one that ran the begin; in a larger pool it could
  // land on another and the test would pass for the wrong reason.
  const std::string key = nodes_.connect(url_, 1);
  // A transaction begun by a plain statement is rolled back when its connection comes back,
  // so the next statement commits on its own and is seen from outside at once.
  ASSERT_TRUE(nodes_.query(key, GetParam() == "mariadb" ? "START TRANSACTION" : "BEGIN").has_value());
  ASSERT_TRUE(nodes_.query(key, fmt::format("INSERT INTO {} VALUES (1, 'a')", table_)).has_value());
  // With the transaction still open, the row would be hidden from other_ and the count would be 0.
  EXPECT_EQ(count(), 1);
}

// Runs each OnServers test once per name. SetUp compares these strings, and a name it does not
// know falls through to the SQLite branch.
INSTANTIATE_TEST_SUITE_P(Servers, OnServers, ::testing::Values("sqlite", "postgres", "mariadb"));

TEST(SqlTransactionTest, AFailedCommitDoesNotLeaveTheTransactionOpen) {
  // SQLite keeps a transaction open when COMMIT fails on a deferred foreign key.
  sql::testing::TempDir dir;
  SqlNodes nodes;
  const std::string key = nodes.connect("sqlite://" + dir.file("fk.db") + "?mode=rwc", 1);
  ASSERT_TRUE(nodes.query(key, "PRAGMA foreign_keys = ON").has_value());
  ASSERT_TRUE(nodes.query(key, "CREATE TABLE parent (id INTEGER PRIMARY KEY)").has_value());
  // A deferred key is checked at COMMIT and not at the INSERT. The insert of a child without a
  // parent therefore succeeds, and the commit is the step that fails.
  ASSERT_TRUE(nodes.query(key, "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)")
                  .has_value());
  auto failed = nodes.transaction(ValueMap{{"pool", key},
                                           {"action", "begin_and_execute"},
                                           {"queries", core::Array{statement("INSERT INTO child VALUES (1)")}}});
  // The message has to blame the commit; a report of "transaction query 0 failed" would mean the
  // key had been checked too early.
  EXPECT_TRUE(error_of(failed).starts_with("node execution failed: failed to commit transaction: ")) << error_of(failed);
  // Read through the same single connection, where a row of a transaction still open would be
  // visible and count as 1.
  EXPECT_EQ(nodes.rows(key, "SELECT COUNT(*) AS n FROM child"), (core::Array{Value(ValueMap{{"n", 0}})}));
  // A new transaction can begin on the one connection: the failed one is gone.
  auto next = nodes.transaction(ValueMap{{"pool", key},
                                         {"action", "begin_and_execute"},
                                         {"queries", core::Array{statement("INSERT INTO parent VALUES (1)")}}});
  EXPECT_TRUE(next.has_value()) << error_of(next);
}

}  // namespace
}  // namespace verided::nodes::sql_nodes::testing
