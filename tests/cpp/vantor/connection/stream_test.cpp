// Streaming reads against real PostgreSQL (cursor), MariaDB and SQLite (chunks and
// keyset paging).
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/connection/raw_sql_fixture.hpp"
#include "vantor/connection/stream.hpp"

namespace verided::vantor::connection {
namespace {

using namespace testing;
using core::Value;

// Runs every TEST_P below once per dialect against a pool of two connections. db_ stays empty
// until SetUp fills it, so test bodies reach it through db() and never before.
class StreamOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam(), 2);
    // A skip in SetUp also keeps the test body from running, so a database that could not be set
    // up gives a skip, not a failure.
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  DbFixture& db() { return *db_; }

  // A table with the ids 1..n.
  std::string numbers(int n) {
    auto t = db().table("id INTEGER PRIMARY KEY, label VARCHAR(20)");
    std::string sql = "INSERT INTO " + t + " (id, label) VALUES ";
    // For n = 3 this builds (1, 'n1'),(2, 'n2'),(3, 'n3'). n must be at least 1, since VALUES with
    // no rows is not valid SQL.
    for (int i = 1; i <= n; ++i) sql += fmt::format("{}({}, 'n{}')", i > 1 ? "," : "", i, i);
    db().exec(sql);
    return t;
  }
  RowStream open(const std::string& sql, std::vector<Value> params, std::uint32_t batch,
                 std::optional<std::string> key = std::nullopt) {
    auto s = run_task(RowStream::open(db().target(), sql, std::move(params), batch, std::move(key)));
    // EXPECT, because ASSERT returns without a value and so only compiles in void functions.
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
  std::vector<std::size_t> batch_sizes(RowStream& s) {
    std::vector<std::size_t> sizes;
    for (;;) {
      auto b = run_task(s.next_batch());
      EXPECT_TRUE(b) << b.error().to_string();
      // Two levels are tested: the outer result is empty on an error, the inner one at the end of
      // the stream. Leaving on either keeps a failing stream from looping forever.
      if (!b || !*b) return sizes;
      sizes.push_back((*b)->size());
    }
  }
  std::optional<DbFixture> db_;
};

TEST_P(StreamOnEach, BatchesUntilAShortOneThenGivesTheConnectionBack) {
  auto t = numbers(2500);
  // 2500 rows in batches of 1000 come as 1000, 1000 and 500. The ? placeholder is written the same
  // way for every dialect.
  auto s = open("SELECT id, label FROM " + t + " WHERE id > ? ORDER BY id", {Value(0)}, 1000);
  EXPECT_EQ(s.mode(), GetParam() == Dialect::Postgres ? RowStream::Mode::Cursor : RowStream::Mode::Chunk);
  auto first = run_task(s.next_batch());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(*(**first)[0].find("id"), Value(1));
  EXPECT_EQ(*(**first)[999].find("label"), Value("n1000"));
  // The first 1000 rows were taken above, so only two batches remain.
  EXPECT_EQ(batch_sizes(s), (std::vector<std::size_t>{1000, 500}));
  // The short batch ended the stream: its connection is back in the pool already.
  EXPECT_FALSE(s.holds_connection());
  EXPECT_EQ(s.rows_delivered(), 2500u);
  // Closing is allowed after the stream has ended, and again after that. Reading afterwards
  // succeeds and gives no batch.
  EXPECT_TRUE(run_task(s.close()));
  EXPECT_TRUE(run_task(s.close()));
  EXPECT_FALSE(*run_task(s.next_batch()));
  // Both pool connections serve again.
  auto a = run_task(db().pool().acquire());
  // a is still held here, so a pool of two can only serve b if the stream kept nothing.
  auto b = run_task(db().pool().acquire());
  EXPECT_TRUE(a && b);
}

TEST_P(StreamOnEach, ExactMultipleAndEmptyResults) {
  auto t = numbers(4);
  auto exact = open("SELECT id FROM " + t + " ORDER BY id", {}, 2);
  // With 4 rows in batches of 2 the last batch is full, so no short batch marks the end. It must
  // show as no batch at all, not as a trailing batch of size 0.
  EXPECT_EQ(batch_sizes(exact), (std::vector<std::size_t>{2, 2}));
  // A batch size of 0 is accepted and becomes 1000.
  auto empty = open("SELECT id FROM " + t + " WHERE id > ?", {Value(10)}, 0);
  EXPECT_EQ(empty.batch_size(), 1000u);
  EXPECT_FALSE(*run_task(empty.next_batch()));
  EXPECT_TRUE(run_task(empty.close()));
}

TEST_P(StreamOnEach, KeyColumnIsCheckedBeforeAConnectionIsTaken) {
  for (std::string bad : {"id; DROP", "a b", ""}) {
    // The statement itself is valid, so the key column is the only reason for open to fail.
    auto s = run_task(RowStream::open(db().target(), "SELECT 1 AS id", {}, 10, bad));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().as<VantorError::InvalidIdentifier>(), nullptr);
  }
  // Size minus idle is the number of connections in use; none may be left out after the refusals.
  EXPECT_EQ(db().pool().size() - db().pool().num_idle(), 0u);
}

TEST_P(StreamOnEach, KeysetPagingSeeksPastTheLastKey) {
  if (GetParam() == Dialect::Postgres) GTEST_SKIP() << "PostgreSQL reads through its cursor";
  auto t = numbers(5);
  // The query has no ORDER BY; the order expected below comes from paging on the key. After {1, 2}
  // the next read starts past 2, and after {3, 4} past 4, which leaves {5}.
  auto s = open("SELECT id FROM " + t, {}, 2, "id");
  std::vector<std::vector<std::int64_t>> batches;
  for (;;) {
    auto b = run_task(s.next_batch());
    ASSERT_TRUE(b);
    if (!*b) break;
    auto& ids = batches.emplace_back();
    for (const auto& r : **b) ids.push_back(r.find("id")->as_integer());
  }
  EXPECT_EQ(batches, (std::vector<std::vector<std::int64_t>>{{1, 2}, {3, 4}, {5}}));
  // A key the records do not carry under its exact name (the database matched it without
  // regard to case) ends the stream instead of reading one range forever.
  auto no_key = open("SELECT id, label FROM " + t, {}, 2, "ID");
  // Ids 3 to 5 are not delivered, and the end is an ordinary one: batch_sizes would report an
  // error as a failure.
  EXPECT_EQ(batch_sizes(no_key), (std::vector<std::size_t>{2}));
  EXPECT_FALSE(no_key.holds_connection());
}

// A batch as a table holds what execute_raw's records hold: the keys in record order (not
// the select list's), each value decoded alike, and on PostgreSQL, whose cursor keeps two
// columns of one name, the later column's value.
TEST_P(StreamOnEach, TablesHoldTheRecordsOfRawSql) {
  auto t = numbers(3);
  const bool pg = GetParam() == Dialect::Postgres;
  // PostgreSQL reads a bare 0.5 as numeric, so the cast makes beta a double there.
  std::string sql = fmt::format("SELECT id AS zeta, label AS alpha, NULL AS mid, id * 0.5{} AS beta", pg ? "::float8" : "");
  if (pg) sql += ", id * 10 AS alpha";
  sql += " FROM " + t + " ORDER BY id";
  auto expected = run_task(execute_raw(db().target(), sql, {}));
  ASSERT_TRUE(expected) << expected.error().to_string();
  ASSERT_EQ(expected->size(), 3u);
  // Row 1 has 'n1' in the first alpha and 1 * 10 in the second, so 10 shows that the later one
  // won.
  if (pg) EXPECT_EQ(*(*expected)[0].find("alpha"), Value(10));

  auto tables = open(sql, {}, 2);
  std::size_t seen = 0;
  for (;;) {
    auto b = run_task(tables.next_table());
    ASSERT_TRUE(b) << b.error().to_string();
    if (!*b) break;
    const RecordTable& table = **b;
    std::vector<std::string> keys;
    for (const auto& k : table.keys) keys.push_back(k.str());
    // The select list runs zeta, alpha, mid, beta. PostgreSQL's second alpha adds no fifth key.
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta", "mid", "zeta"}));
    // seen runs on across tables while i restarts: 3 rows by 2 give tables of 2 and 1, so row 0 of
    // the second is compared with record 2.
    for (std::size_t i = 0; i < table.rows; ++i, ++seen) {
      ASSERT_LT(seen, expected->size());
      Record row;
      for (std::size_t k = 0; k < keys.size(); ++k) row.insert(keys[k], table.row(i)[k]);
      EXPECT_EQ(row, (*expected)[seen]);
    }
  }
  // Catches a stream that ends early, which the checks inside the loop would not notice.
  EXPECT_EQ(seen, expected->size());

  auto batches = open(sql, {}, 2);
  Records batched;
  for (;;) {
    auto b = run_task(batches.next_batch());
    ASSERT_TRUE(b) << b.error().to_string();
    if (!*b) break;
    for (auto& r : **b) batched.push_back(std::move(r));
  }
  EXPECT_EQ(batched, *expected);
}

INSTANTIATE_TEST_SUITE_P(Dialects, StreamOnEach, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return dialect_name(info.param); });

TEST(StreamDrop, UnclosedCursorWarnsAndChunksDropSilently) {
  for (Dialect d : {Dialect::Postgres, Dialect::Sqlite}) {
    DbFixture db(d, 1);
    ASSERT_TRUE(db.error().empty()) << db.error();
    verided::testing::DiagCapture capture;
    {
      // One of two rows is read before the scope ends, so the stream is destroyed unfinished and
      // without close().
      auto s = run_task(RowStream::open(db.target(), "SELECT 1 AS one UNION ALL SELECT 2", {}, 1));
      ASSERT_TRUE(s);
      ASSERT_TRUE(run_task(s->next_batch()));
    }
    auto warnings = capture.events_for("verided_vantor::stream");
    if (d == Dialect::Postgres) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(*warnings[0].field("event"), "vantor.stream.dropped_without_close");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    // The one connection comes back usable, its cursor transaction rolled back.
    auto again = run_task(execute_raw(db.target(), "SELECT 3 AS three", {}));
    // The pool has a single connection, so this query depends on the dropped stream having
    // returned it.
    ASSERT_TRUE(again) << again.error().to_string();
  }
}

TEST(StreamPostgres, FailedDeclareGivesTheConnectionBack) {
  DbFixture db(Dialect::Postgres, 1);
  ASSERT_TRUE(db.error().empty()) << db.error();
  // The missing table must already fail in open, not at the first batch.
  auto s = run_task(RowStream::open(db.target(), "SELECT * FROM no_such_stream_table WHERE a = ?", {Value(1)}, 5));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().as<VantorError::Database>(), nullptr);
  // With a pool of one, success here means the failed open kept no connection and left it usable.
  auto again = run_task(execute_raw(db.target(), "SELECT 1 AS one", {}));
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace verided::vantor::connection
