// The same statements on every backend: SQLite (file and memory), the real PostgreSQL
// and the real MariaDB.
#include <gtest/gtest.h>

#include <future>

#include <cmath>
#include <limits>
#include <optional>

#include "redact/driver_error_redact.hpp"
#include "sql/pool.hpp"
#include "support/sql_test_support.hpp"

namespace verided::sql {
namespace {

using async::testing::run_task;

// Column type names that differ between the backends, put into the CREATE TABLE statement in
// SetUp. suffix follows the closing parenthesis and is filled in for MySQL only.
struct Dialect {
  std::string boolean, int4, int8, float8, text, bytes, suffix;
};

// Gives each test a connected pool and a fresh table with a unique name on the backend named by
// the test parameter. Tests write {t} for the table and pass their text through sql().
class BackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string& kind = GetParam();
    table_ = testing::unique_name("t");
    std::string url;
    if (kind == "sqlite_file") {
      // mode=rwc lets SQLite create the database file, which does not exist yet in the new
      // directory.
      url = "sqlite://" + dir_.file("db.sqlite") + "?mode=rwc";
      dialect_ = {"BOOLEAN", "INTEGER", "BIGINT", "REAL", "TEXT", "BLOB"};
    } else if (kind == "sqlite_memory") {
      // A plain SQLite memory database belongs to a single connection. The tests below use two
      // connections of the pool at once and expect both to see the same table, so the pool has to
      // share one database between them.
      url = "sqlite::memory:";
      dialect_ = {"BOOLEAN", "INTEGER", "BIGINT", "REAL", "TEXT", "BLOB"};
    } else if (kind == "postgres") {
      schema_.emplace();
      // A failed ASSERT leaves SetUp with pool_ still empty. GoogleTest then skips the test body
      // but still calls TearDown.
      ASSERT_EQ(schema_->error(), "");
      url = schema_->url();
      dialect_ = {"BOOLEAN", "INTEGER", "BIGINT", "DOUBLE PRECISION", "TEXT", "BYTEA"};
    } else {
      url = testing::mysql_url();
      // The round-trip text contains an emoji, which takes four bytes in UTF-8, so the table needs
      // utf8mb4 rather than the three-byte character set.
      dialect_ = {"BOOLEAN", "INT", "BIGINT", "DOUBLE", "TEXT", "LONGBLOB", " DEFAULT CHARSET=utf8mb4"};
    }
    PoolOptions options;
    // Some tests hold two connections at the same time. With a maximum of one, the second acquire
    // would wait for the timeout and fail.
    options.max_connections = 2;
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = run_task(Pool::connect(url, options));
    ASSERT_TRUE(pool) << pool.error().display_text();
    pool_.emplace(std::move(*pool));
    // Columns other than id may be NULL, so tests can insert only those they need. The unique
    // constraint gets an explicit name, table name plus _email_key, because the constraint test
    // compares it.
    auto made = run_task(pool_->execute(Query(fmt::format(
        "CREATE TABLE {} (id INTEGER PRIMARY KEY, b {}, i4 {}, i8 {}, f8 {}, t {}, bin {}, "
        "email VARCHAR(100), CONSTRAINT {}_email_key UNIQUE (email)){}",
        table_, dialect_.boolean, dialect_.int4, dialect_.int8, dialect_.float8, dialect_.text,
        dialect_.bytes, table_, dialect_.suffix))));
    ASSERT_TRUE(made) << made.error().display_text();
  }

  void TearDown() override {
    if (pool_) {
      // The mysql runs share one database, so the table has to be dropped here, while the pool is
      // still open. The other backends keep their table in a file, memory database or schema of
      // the test's own.
      if (GetParam() == "mysql") (void)run_task(pool_->execute(Query("DROP TABLE IF EXISTS " + table_)));
      run_task(pool_->close());
    }
  }

  // Replaces each {t} with the table name, searching from the start again after every replacement.
  // The loop ends because the table name does not itself contain {t}.
  std::string sql(std::string_view text) const {
    std::string out(text);
    for (std::size_t at; (at = out.find("{t}")) != std::string::npos;) out.replace(at, 3, table_);
    return out;
  }

  // Members are destroyed in reverse order, so pool_ goes away before the schema and the directory
  // that its connections use.
  testing::TempDir dir_;
  std::optional<testing::PgSchema> schema_;
  std::optional<Pool> pool_;
  std::string table_;
  Dialect dialect_;
};

TEST_P(BackendTest, ReportsItsBackendName) {
  auto conn = run_task(pool_->acquire());
  ASSERT_TRUE(conn);
  // Both SQLite variants report the same name, and the MariaDB server is reported as MySQL.
  const char* expected = GetParam() == "postgres" ? "PostgreSQL" : GetParam() == "mysql" ? "MySQL" : "SQLite";
  EXPECT_EQ(conn->backend_name(), expected);
}

TEST_P(BackendTest, RoundTripsEveryParameterAndColumnType) {
  // Quotes, a backslash, non-ASCII characters and both placeholder styles would show any escaping
  // or rewriting of a bound value.
  const std::string text = "it's \"quoted\" \\ ünïcödé 💡 $1 ?";
  // The zero byte comes first, so code that treated the value as a C string would return it empty.
  const Bytes bytes = {0x00, 0xff, 0x27, 0x5c, 0x80};
  struct Case {
    std::int64_t id;
    bool b;
    std::int32_t i4;
    std::int64_t i8;
    double f8;
  };
  // The integer limits expose narrowing and lost signs. 0.1 changes when it passes through a
  // float, and -1.5e300 is beyond a float's range, so the exact comparison of f8 needs a full
  // double in the column and on the way there and back.
  const Case cases[] = {
      {1, true, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::max(), 0.1},
      {2, false, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::min(), -1.5e300},
  };
  for (const auto& c : cases) {
    // Each bind supplies the next numbered argument, so the order of the calls has to follow $1 to
    // $7.
    auto n = run_task(pool_->rows_affected(Query(sql("INSERT INTO {t} (id, b, i4, i8, f8, t, bin) VALUES ($1, $2, $3, $4, $5, $6, $7)"))
                                          .bind(c.id).bind(c.b).bind(c.i4).bind(c.i8).bind(c.f8).bind(text).bind(bytes)));
    ASSERT_TRUE(n) << n.error().display_text();
    EXPECT_EQ(*n, 1u);
  }
  for (const auto& c : cases) {
    auto row = run_task(pool_->fetch_one(Query(sql("SELECT id, b, i4, i8, f8, t, bin FROM {t} WHERE id = $1")).bind(c.id)));
    ASSERT_TRUE(row) << row.error().display_text();
    EXPECT_EQ(row->get<std::int64_t>("id").value(), c.id);
    // SQLite has no boolean storage class and keeps these values as integers, so reading a bool
    // has to work from an integer there.
    EXPECT_EQ(row->get<bool>("b").value(), c.b);
    EXPECT_EQ(row->get<std::int32_t>("i4").value(), c.i4);
    EXPECT_EQ(row->get<std::int64_t>("i4").value(), c.i4) << "an INT column widens to i64";
    // Columns can also be read by position, counted from 0 in the select list: id, b, i4, i8.
    EXPECT_EQ(row->get<std::int64_t>(3).value(), c.i8);
    EXPECT_EQ(row->get<double>("f8").value(), c.f8);
    EXPECT_EQ(row->get<std::string>("t").value(), text);
    EXPECT_EQ(row->get<Bytes>("bin").value(), bytes);
  }

  // NULL in every column, bound both as Null and as an absent optional.
  auto inserted = run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, b, i4, i8, f8, t, bin) VALUES (3, $1, $2, $3, $4, $5, $6)"))
                                         .bind(Null{}).bind(std::optional<std::int32_t>()).bind(Null{})
                                         .bind(std::optional<double>()).bind(std::optional<std::string>()).bind(Null{})));
  ASSERT_TRUE(inserted) << inserted.error().display_text();
  auto row = run_task(pool_->fetch_one(Query(sql("SELECT b, i4, i8, f8, t, bin FROM {t} WHERE id = 3"))));
  ASSERT_TRUE(row) << row.error().display_text();
  // Reading into an optional turns NULL into nullopt. The same row is read again further down
  // without an optional.
  EXPECT_EQ(row->get<std::optional<bool>>("b").value(), std::nullopt);
  EXPECT_EQ(row->get<std::optional<std::int32_t>>("i4").value(), std::nullopt);
  EXPECT_EQ(row->get<std::optional<std::int64_t>>("i8").value(), std::nullopt);
  EXPECT_EQ(row->get<std::optional<double>>("f8").value(), std::nullopt);
  EXPECT_EQ(row->get<std::optional<std::string>>("t").value(), std::nullopt);
  EXPECT_EQ(row->get<std::optional<Bytes>>("bin").value(), std::nullopt);
  EXPECT_TRUE(row->is_null("t").value());

  // An empty text and empty bytes are values, not NULL, both ways.
  auto empty = run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, t, bin) VALUES (4, $1, $2)"))
                                           .bind(std::string()).bind(Bytes{})));
  ASSERT_TRUE(empty) << empty.error().display_text();
  // The nulls column is computed by the server, so it tells what was really stored. Reading t and
  // bin alone could not reveal a NULL that the client turns into an empty value.
  auto empties = run_task(pool_->fetch_one(
      Query(sql("SELECT t, bin, CASE WHEN t IS NULL OR bin IS NULL THEN 1 ELSE 0 END AS nulls FROM {t} WHERE id = 4"))));
  ASSERT_TRUE(empties) << empties.error().display_text();
  EXPECT_EQ(empties->get<std::optional<std::string>>("t").value(), std::optional<std::string>(""));
  EXPECT_EQ(empties->get<std::optional<Bytes>>("bin").value(), std::optional<Bytes>(Bytes{}));
  EXPECT_EQ(empties->get<std::int64_t>("nulls").value(), 0) << "stored as NULL";

  // This is the row with id 3, where i8 is NULL. A plain integer has no way to express that, so
  // the read must fail and not return 0.
  auto null_read = row->get<std::int64_t>("i8");
  ASSERT_FALSE(null_read);
  EXPECT_EQ(null_read.error().kind(), ErrorKind::ColumnDecode);
  EXPECT_EQ(null_read.error().display_text(),
            "error occurred while decoding column \"i8\": unexpected null; try reading it as an optional `i64`");
}

TEST_P(BackendTest, TypeMismatchAndMissingColumnsAreErrors) {
  // 5000000000 is above 2147483647, the largest 32-bit value, so it fits i8 but not a 32-bit read.
  ASSERT_TRUE(run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, i8, t) VALUES (1, 5000000000, 'x')")))));
  auto row = run_task(pool_->fetch_one(Query(sql("SELECT id, i8, t FROM {t}"))));
  ASSERT_TRUE(row) << row.error().display_text();

  auto text_as_int = row->get<std::int64_t>("t");
  ASSERT_FALSE(text_as_int);
  EXPECT_EQ(text_as_int.error().kind(), ErrorKind::ColumnDecode);
  EXPECT_NE(text_as_int.error().display_text().find("mismatched types; requested type `i64`"), std::string::npos)
      << text_as_int.error().display_text();
  // Index 1 is i8. Numbers are not turned into text on request, just as text is not parsed into a
  // number above.
  auto int_as_text = row->get<std::string>(1);
  ASSERT_FALSE(int_as_text);
  EXPECT_EQ(int_as_text.error().kind(), ErrorKind::ColumnDecode);

  // A BIGINT never silently truncates to i32.
  auto narrowed = row->get<std::int32_t>("i8");
  ASSERT_FALSE(narrowed);
  EXPECT_EQ(narrowed.error().kind(), ErrorKind::ColumnDecode);

  auto missing = row->get<std::int64_t>("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(), "no column found for name: nope");
  // The row has three columns, so valid indexes are 0 to 2. A bad index is reported as an error
  // value, with a text different from that for an unknown name.
  auto out_of_range = row->get<std::int64_t>(7);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().display_text(), "column index out of bounds: the len is 3, but the index is 7");
}

TEST_P(BackendTest, DollarPlaceholdersMayRepeatAndComeInAnyOrder) {
  // The numbers, not the order of appearance, decide which argument goes where: $2 puts 7 into id
  // and $1 puts 70 into i8.
  auto ins = run_task(pool_->execute(
      Query(sql("INSERT INTO {t} (id, i8, t) VALUES ($2, $1, $3)")).bind(std::int64_t{70}).bind(std::int64_t{7}).bind("seven")));
  ASSERT_TRUE(ins) << ins.error().display_text();
  // The row is found through id = 7, as its i8 is 70. Read from left to right the placeholders
  // stand for seven, 7, 7, seven, so a backend with purely positional markers needs four values
  // from the two bound here.
  auto row = run_task(pool_->fetch_one(
      Query(sql("SELECT id, '$1' AS lit FROM {t} WHERE t = $2 AND (id = $1 OR i8 = $1 + 0) AND t = $2"))
          .bind(std::int64_t{7}).bind("seven")));
  ASSERT_TRUE(row) << row.error().display_text();
  EXPECT_EQ(row->get<std::int64_t>("id").value(), 7);
  EXPECT_EQ(row->get<std::string>("lit").value(), "$1") << "a placeholder inside a literal is text";

  // The value is bound, never spliced: a quote in it cannot change the statement.
  auto hostile = run_task(pool_->fetch_all(Query(sql("SELECT id FROM {t} WHERE t = $1")).bind("x' OR '1'='1")));
  ASSERT_TRUE(hostile) << hostile.error().display_text();
  EXPECT_TRUE(hostile->empty());

  // One argument is bound but the statement asks for the second. SQLite by itself treats an
  // unbound parameter as NULL, which would give an empty result, so the mismatch has to be caught
  // to get an error on every backend.
  auto missing_arg = run_task(pool_->fetch_all(Query(sql("SELECT id FROM {t} WHERE id = $2")).bind(std::int64_t{1})));
  EXPECT_FALSE(missing_arg);
}

TEST_P(BackendTest, ConstraintViolationCarriesCodeConstraintAndTable) {
  ASSERT_TRUE(run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, email) VALUES (1, $1)")).bind("dup@example.com"))));
  // The id differs from the first row's, so only the unique constraint on email can refuse this
  // insert.
  auto dup = run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, email) VALUES (2, $1)")).bind("dup@example.com")));
  ASSERT_FALSE(dup);
  // e refers into dup and is valid only as long as dup is.
  const SqlError& e = dup.error();
  ASSERT_EQ(e.kind(), ErrorKind::Database);
  EXPECT_TRUE(e.is_database_error());
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // text begins with this prefix.
  EXPECT_EQ(e.display_text().rfind("error returned from database: ", 0), 0u) << e.display_text();
  EXPECT_EQ(e.debug_text().rfind("Database(", 0), 0u) << e.debug_text();
  const std::string kind = GetParam();
  // The backends report different amounts of detail. PostgreSQL names the constraint and the table
  // in fields of their own, MySQL adds its own error number to the general code 23000, and SQLite
  // gives its extended result code and a message.
  if (kind == "postgres") {
    EXPECT_EQ(e.code(), "23505");
    EXPECT_EQ(e.constraint_name(), table_ + "_email_key");
    EXPECT_EQ(e.table_name(), table_);
    // The detail field repeats the duplicate value, which is why the redaction check below
    // matters.
    ASSERT_TRUE(e.database_info()->detail);
    EXPECT_NE(e.database_info()->detail->find("dup@example.com"), std::string::npos);
  } else if (kind == "mysql") {
    EXPECT_EQ(e.code(), "23000");
    EXPECT_EQ(e.database_info()->number, 1062);
    EXPECT_EQ(e.display_text().rfind("error returned from database: 1062 (23000): Duplicate entry", 0), 0u);
  } else {
    // The extended code holds the basic constraint code 19 in its low byte and the kind of
    // constraint above it: 8 * 256 + 19 = 2067.
    EXPECT_EQ(e.code(), "2067");  // SQLITE_CONSTRAINT_UNIQUE
    EXPECT_EQ(e.display_text(),
              fmt::format("error returned from database: (code: 2067) UNIQUE constraint failed: {}.email", table_));
  }
  // The debug form has the shape redaction reads: the duplicate value goes away.
  std::string redacted = redact::redact_driver_error_debug(e);
  // PostgreSQL puts the address into the detail and MySQL into the message, so both the debug form
  // and the display form are checked.
  EXPECT_EQ(redacted.find("dup@example.com"), std::string::npos) << redacted;
  EXPECT_EQ(redact::redact_driver_error(e).find("dup@example.com"), std::string::npos);
}

TEST_P(BackendTest, FetchVariantsAndRowsAffected) {
  for (int id = 1; id <= 3; ++id)
    ASSERT_TRUE(run_task(pool_->execute(Query(sql("INSERT INTO {t} (id, i8) VALUES ($1, 0)")).bind(id))));
  // Ids 2 and 3 match, so two rows change and row 1 keeps its 0.
  auto changed = run_task(pool_->rows_affected(Query(sql("UPDATE {t} SET i8 = i8 + 1 WHERE id >= $1")).bind(2)));
  ASSERT_TRUE(changed) << changed.error().display_text();
  EXPECT_EQ(*changed, 2u);

  auto all = run_task(pool_->fetch_all(Query(sql("SELECT id, i8 FROM {t} ORDER BY id"))));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // The rows are ordered by id, so index 2 is the row with id 3, which the update raised from 0 to
  // 1.
  EXPECT_EQ((*all)[2].get<std::int64_t>("i8").value(), 1);

  // Finding no row is a success with an empty optional here, while fetch_one below turns the same
  // situation into a RowNotFound error.
  auto none = run_task(pool_->fetch_optional(Query(sql("SELECT id FROM {t} WHERE id = 99"))));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = run_task(pool_->fetch_optional(Query(sql("SELECT id FROM {t} WHERE id = 2"))));
  // There are two layers to check: the outer result says whether the query ran, the inner optional
  // whether it found a row.
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ((*some)->get<std::int32_t>(0).value(), 2);

  // A statement that changes rows and also returns them counts the changed rows.
  auto deleted = run_task(pool_->run(Query(sql("DELETE FROM {t} WHERE id >= $1 RETURNING id")).bind(2)));
  ASSERT_TRUE(deleted) << deleted.error().display_text();
  EXPECT_EQ(deleted->rows.size(), 2u);
  // The count is compared for SQLite and PostgreSQL only. For mysql the two returned rows are the
  // whole check.
  if (GetParam() != "mysql") {
    EXPECT_EQ(deleted->rows_affected, 2u);
  }

  auto missing = run_task(pool_->fetch_one(Query(sql("SELECT id FROM {t} WHERE id = 99"))));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::RowNotFound);
  EXPECT_EQ(missing.error().display_text(), "no rows returned by a query that expected to return at least one row");
}

// The rows of one result share their cells: each row still reads its own cells once the
// result and the other rows are gone, from another thread too, and the first row of a
// longer result (fetch_one, fetch_optional) reads the same as it did among the others.
TEST_P(BackendTest, RowsOutliveTheirResultAndReadTheirOwnCells) {
  // Each row gets its own length and letter, so reading a neighbour's cell cannot go unnoticed: id
  // 3 holds 23 times the letter d.
  for (int id = 1; id <= 4; ++id)
    ASSERT_TRUE(run_task(pool_->execute(
        Query(sql("INSERT INTO {t} (id, t) VALUES ($1, $2)")).bind(id).bind(std::string(20 + id, static_cast<char>('a' + id))))));
  std::optional<Row> third;
  {
    auto all = run_task(pool_->fetch_all(Query(sql("SELECT id, t FROM {t} ORDER BY id"))));
    ASSERT_TRUE(all) << all.error().display_text();
    ASSERT_EQ(all->size(), 4u);
    // This copies the row out of the vector. A reference would dangle once the block ends and the
    // result is destroyed.
    third = (*all)[2];
  }
  // std::launch::async forces a separate thread. third is captured by reference, which works
  // because get() waits for the thread while third is still in scope.
  auto read_third = std::async(std::launch::async, [&] { return third->get<std::string>("t").value(); });
  EXPECT_EQ(read_third.get(), std::string(23, 'd'));
  EXPECT_EQ(third->get<std::int64_t>(0).value(), 3);
  EXPECT_EQ(third->size(), 2u);
  // cell() throws on a bad index, whereas get() on the next line reports it as an error value.
  EXPECT_THROW((void)third->cell(2), std::out_of_range);
  EXPECT_EQ(third->get<std::int64_t>(2).error().kind(), ErrorKind::ColumnIndexOutOfBounds);

  // The query has no LIMIT and matches four rows, so this reads the first row of a longer result:
  // id 1 with 21 times the letter b.
  auto first = run_task(pool_->fetch_one(Query(sql("SELECT id, t FROM {t} ORDER BY id"))));
  ASSERT_TRUE(first) << first.error().display_text();
  EXPECT_EQ(first->get<std::int64_t>("id").value(), 1);
  EXPECT_EQ(first->get<std::string>("t").value(), std::string(21, 'b'));
  EXPECT_EQ(first->columns().size(), 2u);
  // Descending order puts id 4 first, which holds 24 times the letter e.
  auto optional_first = run_task(pool_->fetch_optional(Query(sql("SELECT t FROM {t} ORDER BY id DESC"))));
  ASSERT_TRUE(optional_first && optional_first->has_value());
  EXPECT_EQ((*optional_first)->get<std::string>(0).value(), std::string(24, 'e'));
}

// The table name is taken by value so that the coroutine keeps its own copy. conn is only a
// reference, so the caller has to keep the connection alive until the task has finished.
async::Task<Result<std::int64_t, SqlError>> count_rows(Connection& conn, std::string table) {
  auto row = co_await conn.fetch_one(Query("SELECT COUNT(*) AS n FROM " + table));
  if (!row) co_return unexpected(row.error());
  co_return row->get<std::int64_t>("n");
}

TEST_P(BackendTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
  const std::string t = table_;
  // GoogleTest's ASSERT macros contain a plain return, which a coroutine does not allow, so a
  // failing step is reported as text and compared with ok at the end. The lambda captures nothing:
  // pool and table name are parameters and so are kept in the coroutine itself.
  auto outcome = run_task([](Pool pool, std::string t) -> async::Task<std::string> {
    auto conn = co_await pool.acquire();
    if (!conn) co_return "acquire: " + conn.error().display_text();
    {
      auto tx = co_await conn->begin();
      if (!tx) co_return "begin: " + tx.error().display_text();
      if (!co_await tx->connection().execute(Query("INSERT INTO " + t + " (id) VALUES (1)"))) co_return "insert 1";
      if (!co_await tx->commit()) co_return "commit";
    }
    {
      auto tx = co_await conn->begin();
      if (!tx) co_return "begin 2";
      if (!co_await tx->connection().execute(Query("INSERT INTO " + t + " (id) VALUES (2)"))) co_return "insert 2";
      if (!co_await tx->rollback()) co_return "rollback";
      // After an explicit rollback the guard must know that it is closed, or its destruction would
      // concern a transaction that no longer exists.
      if (tx->is_open()) co_return "still open after rollback";
    }
    {
      auto tx = co_await conn->begin();
      if (!tx) co_return "begin 3";
      if (!co_await tx->connection().execute(Query("INSERT INTO " + t + " (id) VALUES (3)"))) co_return "insert 3";
      // Dropped without commit.
    }
    // Row 1 was committed, row 2 rolled back and row 3 abandoned when its guard was destroyed. A
    // destructor cannot co_await, yet the rollback has to take effect before this statement counts
    // rows on the same connection.
    auto n = co_await count_rows(*conn, t);
    if (!n) co_return "count: " + n.error().display_text();
    if (*n != 1) co_return fmt::format("expected 1 row on the same connection, found {}", *n);
    if (conn->in_transaction()) co_return "a transaction is still open";

    // A pool transaction dropped while open is rolled back before the connection is reused.
    {
      // conn still holds one of the pool's two connections, so this transaction runs on the other
      // one.
      auto tx = co_await pool.begin();
      if (!tx) co_return "pool begin: " + tx.error().display_text();
      if (!co_await tx->connection().execute(Query("INSERT INTO " + t + " (id) VALUES (4)"))) co_return "insert 4";
    }
    // With conn still in use, the pool can serve this query only through the place the dropped
    // transaction gave up. An open transaction left on that connection would show row 4 as well.
    auto rows = co_await pool.fetch_all(Query("SELECT id FROM " + t + " ORDER BY id"));
    if (!rows) co_return "select: " + rows.error().display_text();
    if (rows->size() != 1) co_return fmt::format("expected only row 1, found {} rows", rows->size());
    co_return "ok";
  }(*pool_, t));
  EXPECT_EQ(outcome, "ok");
}

// A transaction begun with a plain statement, not through a guard, is still rolled back
// before the pool hands the connection to someone else.
TEST_P(BackendTest, PlainBeginIsRolledBackBeforeTheConnectionIsReused) {
  const std::string t = table_;
  auto outcome = run_task([](Pool pool, std::string t) -> async::Task<std::string> {
    {
      auto conn = co_await pool.acquire();
      if (!conn) co_return "acquire";
      // The statement goes through execute, so no guard exists that could roll it back at the end
      // of the block. The open transaction has to be noticed when the connection returns to the
      // pool.
      if (!co_await conn->execute(Query("BEGIN"))) co_return "begin";
      if (!co_await conn->execute(Query("INSERT INTO " + t + " (id) VALUES (1)"))) co_return "insert";
    }
    // Both connections of the pool: the one that ran BEGIN would count its own row.
    auto x = co_await pool.acquire();
    // x is still held here, so y must be a different connection, and together they use up the
    // pool.
    auto y = co_await pool.acquire();
    if (!x || !y) co_return "acquire both";
    // If the transaction had been left open, its own connection would count 1 here while the other
    // one counted 0.
    for (Connection* c : {&*x, &*y}) {
      auto n = co_await count_rows(*c, t);
      if (!n) co_return "count: " + n.error().display_text();
      if (*n != 0) co_return "the uncommitted row is still visible";
    }
    co_return "ok";
  }(*pool_, t));
  EXPECT_EQ(outcome, "ok");
}

TEST_P(BackendTest, SmallIntRealAndTypedNullArguments) {
  // No table is involved, so the types come from the arguments alone. -32768 is the smallest
  // 16-bit value, and 1.5 is exact in a float, so it compares equal after widening to double.
  auto row = run_task(pool_->fetch_one(
      Query("SELECT $1 AS s, $2 AS r, CASE WHEN $3 IS NULL THEN 1 ELSE 0 END AS n")
          .bind(std::int16_t{-32768})
          .bind(1.5f)
          .bind(TypedNull{NullKind::BigInt})));
  ASSERT_TRUE(row) << row.error().display_text();
  EXPECT_EQ(row->get<std::int64_t>("s").value(), -32768);
  EXPECT_EQ(row->get<double>("r").value(), 1.5);
  EXPECT_EQ(row->get<std::int64_t>("n").value(), 1);
  // The rest uses pg_typeof, which only PostgreSQL has.
  if (GetParam() != "postgres") return;
  // PostgreSQL receives each argument with its own type, a typed NULL included, where an
  // untyped NULL leaves the server nothing to infer from.
  auto types = run_task(pool_->fetch_one(
      Query("SELECT pg_typeof($1)::text, pg_typeof($2)::text, pg_typeof($3)::text, pg_typeof($4)::text")
          .bind(std::int16_t{7})
          .bind(2.5f)
          .bind(TypedNull{NullKind::SmallInt})
          .bind(TypedNull{NullKind::Bytes})));
  ASSERT_TRUE(types) << types.error().display_text();
  // The four expressions get the same column name from the server, so the values are read by
  // index.
  EXPECT_EQ(types->get<std::string>(0).value(), "smallint");
  EXPECT_EQ(types->get<std::string>(1).value(), "real");
  EXPECT_EQ(types->get<std::string>(2).value(), "smallint");
  EXPECT_EQ(types->get<std::string>(3).value(), "bytea");
  EXPECT_FALSE(run_task(pool_->fetch_one(Query("SELECT pg_typeof($1)::text").bind(Null{}))))
      << "an untyped NULL gives the server no type";
}

// SetUp compares these strings, and a string it does not know is treated as mysql. They also
// become the last part of the test names, which must be unique and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllBackends, BackendTest,
                         ::testing::Values("sqlite_file", "sqlite_memory", "postgres", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace verided::sql
