// The owners of an SQLite connection and statement, against a real in-memory database.
#include "sql/sqlite_handle.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <utility>

namespace verided::sql {
namespace {

// Runs the connection and statement owners through a real engine: a bound row goes in and comes
// back, failed opens and prepares are checked, and ownership is moved and released. Each test
// opens its own in-memory database, so no rows pass between tests. Statements are prepared from
// the raw pointer that the connection owner holds, so that connection must stay open while they
// are used.
constexpr int kMemoryFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;

TEST(SqliteHandle, PreparesBindsStepsAndReadsText) {
  auto [rc, db] = SqliteDb::open(":memory:", kMemoryFlags);
  ASSERT_EQ(rc, SQLITE_OK);
  ASSERT_TRUE(db);
  ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t (k TEXT, v BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);

  auto insert = SqliteStatement::prepare(db.get(), "INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the view would stop
  // after "a".
  const std::string_view with_nul("a\0b", 3);
  EXPECT_TRUE(insert.bind_text(1, with_nul));
  EXPECT_TRUE(insert.bind_blob(2, "bytes"));
  // The INSERT has two parameters, so index 3 is out of range; the two earlier bindings still
  // stand when it is stepped.
  EXPECT_FALSE(insert.bind_text(3, "no such parameter"));
  EXPECT_EQ(insert.step(), SQLITE_DONE);

  auto select = SqliteStatement::prepare(db.get(), "SELECT k, NULL FROM t");
  ASSERT_EQ(select.step(), SQLITE_ROW);
  EXPECT_EQ(select.text_column(0), std::string(with_nul));
  EXPECT_EQ(select.text_column(1), std::nullopt);
  EXPECT_EQ(select.step(), SQLITE_DONE);
}

TEST(SqliteHandle, FailuresLeaveAnEmptyStatementAndTheEnginesMessage) {
  auto [rc, db] = SqliteDb::open(":memory:", kMemoryFlags);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_FALSE(SqliteStatement::prepare(db.get(), "SELECT FROM nowhere"));
  // SQLITE_OK is passed on purpose: the text has to come from the connection's last error, not
  // from the code given.
  EXPECT_NE(db.message(SQLITE_OK).find("syntax error"), std::string::npos);
  // Blank text is no error to SQLite, but it compiles to no statement, so the owner is empty here
  // too.
  EXPECT_FALSE(SqliteStatement::prepare(db.get(), "  "));

  auto missing = SqliteDb::open("/nonexistent-dir/verided/x.db", SQLITE_OPEN_READWRITE);
  EXPECT_NE(missing.rc, SQLITE_OK);
  EXPECT_EQ(missing.db.message(missing.rc), "unable to open database file");
  // With no connection to ask, the message can only come from the code.
  EXPECT_EQ(SqliteDb().message(SQLITE_NOMEM), "out of memory");
}

TEST(SqliteHandle, MovingHandsOverOwnershipAndReleaseKeepsTheHandleOpen) {
  auto [rc, db] = SqliteDb::open(":memory:", kMemoryFlags);
  ASSERT_EQ(rc, SQLITE_OK);
  sqlite3* raw = db.get();
  SqliteDb moved(std::move(db));
  EXPECT_FALSE(db);
  EXPECT_EQ(moved.get(), raw);

  auto st = SqliteStatement::prepare(raw, "SELECT 1");
  SqliteStatement other;
  other = std::move(st);
  EXPECT_FALSE(st);
  EXPECT_EQ(other.step(), SQLITE_ROW);
  // The statement must be finalized before the close below, since sqlite3_close returns
  // SQLITE_BUSY while one is outstanding.
  other.reset();
  EXPECT_FALSE(other);

  sqlite3* kept = moved.release();
  EXPECT_FALSE(moved);
  EXPECT_EQ(sqlite3_close(kept), SQLITE_OK);
}

}  // namespace
}  // namespace verided::sql
