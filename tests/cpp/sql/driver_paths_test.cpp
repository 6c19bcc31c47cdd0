// The drivers' short paths: SQLite statements tried on the calling thread and kept
// prepared, and the PostgreSQL socket kept registered with a runtime's reactor. Each test
// checks that the short path gives the same outcome as the long one where it must step
// aside (a lock, a long statement, a script, a schema change, a runtime that went away).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "async/runtime.hpp"
#include "sql/internal/answer_watch.hpp"
#include "sql/pool.hpp"
#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"

namespace verided::sql {
namespace {

using async::testing::run_task;
using namespace std::chrono_literals;

std::string sqlite_url(testing::TempDir& dir) { return "sqlite://" + dir.file("paths.db") + "?mode=rwc"; }

Pool connect(const std::string& url, std::uint32_t max_connections = 1) {
  PoolOptions options;
  options.max_connections = max_connections;
  options.acquire_timeout = 10s;
  auto pool = run_task(Pool::connect(url, options));
  EXPECT_TRUE(pool) << pool.error().display_text();
  return std::move(*pool);
}

std::int64_t count_of(Pool& pool, const std::string& sql) {
  auto row = run_task(pool.fetch_one(Query(sql)));
  EXPECT_TRUE(row) << row.error().display_text();
  return row ? row->get<std::int64_t>(0).value() : -1;
}

// Statements that outlast the quick try go on elsewhere: a read that has given rows goes
// on from its next row (every row once, in order), any other statement is undone and run
// again in full (a write on an in-memory database is applied exactly once).
TEST(SqliteQuickTry, LongStatementsRunOnceToTheirEnd) {
  Pool pool = connect("sqlite::memory:");
  EXPECT_EQ(count_of(pool, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
                           "SELECT count(*) FROM c"),
            1000000);

  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE w (x INTEGER)"))));
  auto inserted = run_task(pool.execute(Query(
      "INSERT INTO w WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
      "SELECT x FROM c")));
  ASSERT_TRUE(inserted) << inserted.error().display_text();
  EXPECT_EQ(inserted->rows_affected, 300000u);
  EXPECT_EQ(count_of(pool, "SELECT count(*) FROM w"), 300000);

  // Many rows, each quick: stopped between two rows and read on from the next one, on the
  // same statement. Twice, so that the second run starts from the kept statement.
  for (int run = 0; run < 2; ++run) {
    auto rows = run_task(pool.fetch_all(Query("SELECT x, 'v' || x AS v FROM w ORDER BY x")));
    ASSERT_TRUE(rows) << rows.error().display_text();
    ASSERT_EQ(rows->size(), 300000u);
    std::int64_t wrong = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const Row& row = (*rows)[i];
      const auto x = static_cast<std::int64_t>(i + 1);
      if (row.get<std::int64_t>("x").value() != x || row.get<std::string>("v").value() != "v" + std::to_string(x))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  // The statement stopped between two rows was finished: a write now gets the database.
  ASSERT_TRUE(run_task(pool.execute(Query("DELETE FROM w WHERE x > 10"))));
  EXPECT_EQ(count_of(pool, "SELECT count(*) FROM w"), 10);
}

// A read on a file that outlasts the quick try holds the database's read lock until it is
// read to its end on a blocking thread: a writer on another connection waits for it, and
// then the read connection sees the write.
TEST(SqliteQuickTry, ReadGoingOnElsewhereEndsBeforeTheNextStatement) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir), 2);
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE big (x INTEGER PRIMARY KEY, pad TEXT)"))));
  ASSERT_TRUE(run_task(pool.execute(Query(
      "INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
      "SELECT x, printf('%040d', x) FROM c"))));
  auto conn = run_task(pool.acquire());
  ASSERT_TRUE(conn);
  for (int run = 0; run < 3; ++run) {
    auto rows = run_task(conn->fetch_all(Query("SELECT x, pad FROM big WHERE x > $1").bind(std::int64_t{run})));
    ASSERT_TRUE(rows) << rows.error().display_text();
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(200000 - run));
    EXPECT_EQ(rows->front().get<std::int64_t>(0).value(), run + 1);
    EXPECT_EQ(rows->back().get<std::string>(1).value(), std::string(34, '0') + "200000");
    ASSERT_TRUE(run_task(pool.execute(Query("UPDATE big SET pad = 'w' WHERE x = 1"))));
    auto seen = run_task(conn->fetch_one(Query("SELECT pad FROM big WHERE x = 1")));
    ASSERT_TRUE(seen) << seen.error().display_text();
    EXPECT_EQ(seen->get<std::string>(0).value(), "w");
    ASSERT_TRUE(run_task(pool.execute(Query("UPDATE big SET pad = printf('%040d', 1) WHERE x = 1"))));
  }
}

// A script whose first statement ran quickly and whose second must go to a blocking thread
// (a write to a file) goes on from the second: the first is neither lost nor run twice.
TEST(SqliteQuickTry, ScriptGoesOnFromTheStatementThatStepsAside) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE t (v INTEGER)"))));
  auto ran = run_task(pool.run(Query("SELECT 42 AS a; INSERT INTO t VALUES (1); SELECT 7 AS b")));
  ASSERT_TRUE(ran) << ran.error().display_text();
  ASSERT_EQ(ran->rows.size(), 2u);
  EXPECT_EQ(ran->rows[0].get<std::int64_t>("a").value(), 42);
  EXPECT_EQ(ran->rows[1].get<std::int64_t>("b").value(), 7);
  EXPECT_EQ(ran->rows_affected, 1u);
  EXPECT_EQ(count_of(pool, "SELECT count(*) FROM t"), 1);
}

// A read that meets another connection's exclusive lock is not failed by the quick try: it
// waits on a blocking thread under the connection's busy time-out, which "PRAGMA
// busy_timeout" sets; past it the database's own "locked" error comes back.
TEST(SqliteQuickTry, LockedReadsWaitUnderTheBusyTimeout) {
  testing::TempDir dir;
  Pool holder = connect(sqlite_url(dir));
  Pool reader = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(holder.execute(Query("CREATE TABLE t (v INTEGER)"))));
  ASSERT_TRUE(run_task(holder.execute(Query("INSERT INTO t VALUES (1)"))));

  auto set_timeout = [&](int ms) {
    auto row = run_task(reader.fetch_one(Query("PRAGMA busy_timeout = " + std::to_string(ms))));
    ASSERT_TRUE(row) << row.error().display_text();
    EXPECT_EQ(row->get<std::int64_t>(0).value(), ms);
  };

  auto conn = run_task(holder.acquire());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(run_task(conn->execute(Query("BEGIN EXCLUSIVE"))));

  set_timeout(20);
  auto locked = run_task(reader.fetch_one(Query("SELECT count(*) FROM t")));
  ASSERT_FALSE(locked);
  const DatabaseErrorInfo* info = locked.error().database_info();
  ASSERT_NE(info, nullptr) << locked.error().display_text();
  EXPECT_EQ(info->number & 0xff, 5) << info->message;  // SQLITE_BUSY

  set_timeout(30000);
  std::promise<Result<std::int64_t, std::string>> read;
  auto reading = read.get_future();
  async::testing::shared_runner().spawn(
      [](Pool reader, std::promise<Result<std::int64_t, std::string>>& out) -> async::Task<void> {
        auto row = co_await reader.fetch_one(Query("SELECT count(*) FROM t"));
        if (row) out.set_value(row->get<std::int64_t>(0).value());
        else out.set_value(unexpected(row.error().display_text()));
      }(reader, read));
  ASSERT_TRUE(run_task(conn->execute(Query("INSERT INTO t VALUES (2)"))));
  ASSERT_TRUE(run_task(conn->execute(Query("COMMIT"))));
  auto got = reading.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 2);
}

// A quick run holds a busy handler of its own, which gives up instead of waiting; what runs
// after it reads the connection's busy time-out as it was set, not the quick run's.
TEST(SqliteQuickTry, BusyTimeoutReadsAsSetAfterQuickRuns) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE t (v INTEGER)"))));
  EXPECT_EQ(count_of(pool, "PRAGMA busy_timeout = 1234"), 1234);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(count_of(pool, "SELECT count(*) FROM t"), 0);  // quick
    EXPECT_EQ(count_of(pool, "PRAGMA busy_timeout"), 1234);
  }
}

// Inside an explicit transaction a write that has shown itself quick runs on the calling
// thread and is never cut short (SQLite would take the whole transaction with an
// interrupted write): a long run of it completes, and so does a long read, and the
// transaction keeps everything until its commit.
TEST(SqliteQuickTry, WritesInsideTransactionsRunToTheirEnd) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE w (x INTEGER)"))));
  const std::string insert =
      "INSERT INTO w WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $1) SELECT x FROM c";
  auto conn = run_task(pool.acquire());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(run_task(conn->execute(Query("BEGIN"))));
  for (int i = 0; i < 3; ++i) {
    auto one = run_task(conn->execute(Query(insert).bind(Value(std::int64_t{1}))));
    ASSERT_TRUE(one) << one.error().display_text();
    EXPECT_EQ(one->rows_affected, 1u);
  }
  auto many = run_task(conn->execute(Query(insert).bind(Value(std::int64_t{300000}))));
  ASSERT_TRUE(many) << many.error().display_text();
  EXPECT_EQ(many->rows_affected, 300000u);
  auto counted = run_task(conn->fetch_one(Query("SELECT count(*) FROM w a, (SELECT 1 UNION ALL SELECT 2) b")));
  ASSERT_TRUE(counted) << counted.error().display_text();
  EXPECT_EQ(counted->get<std::int64_t>(0).value(), 2 * 300003);
  ASSERT_TRUE(run_task(conn->execute(Query("COMMIT"))));
  { Connection back = std::move(*conn); }  // the pool's only connection goes back
  EXPECT_EQ(count_of(pool, "SELECT count(*) FROM w"), 300003);
}

// A quick write inside a transaction that meets another connection's lock steps aside to a
// blocking thread and waits there under the busy time-out, then applies once.
TEST(SqliteQuickTry, LockedWritesInsideTransactionsWait) {
  testing::TempDir dir;
  Pool writer = connect(sqlite_url(dir));
  Pool holder = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(writer.execute(Query("CREATE TABLE t (v INTEGER)"))));
  ASSERT_TRUE(run_task(writer.fetch_one(Query("PRAGMA busy_timeout = 30000"))));
  const Query insert = Query("INSERT INTO t VALUES ($1)").bind(Value(std::int64_t{1}));
  auto conn = run_task(writer.acquire());
  ASSERT_TRUE(conn);
  for (int round = 0; round < 2; ++round) {  // the first round shows the write quick
    ASSERT_TRUE(run_task(conn->execute(Query("BEGIN"))));
    ASSERT_TRUE(run_task(conn->execute(insert)));
    ASSERT_TRUE(run_task(conn->execute(Query("COMMIT"))));
  }

  auto held = run_task(holder.acquire());
  ASSERT_TRUE(held);
  ASSERT_TRUE(run_task(held->execute(Query("BEGIN IMMEDIATE"))));
  ASSERT_TRUE(run_task(conn->execute(Query("BEGIN"))));
  std::promise<Result<std::uint64_t, std::string>> wrote;
  auto writing = wrote.get_future();
  async::testing::shared_runner().spawn(
      [](Connection& conn, Query insert, std::promise<Result<std::uint64_t, std::string>>& out) -> async::Task<void> {
        auto done = co_await conn.execute(std::move(insert));
        if (done) out.set_value(done->rows_affected);
        else out.set_value(unexpected(done.error().display_text()));
      }(*conn, insert, wrote));
  EXPECT_EQ(writing.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(run_task(held->execute(Query("COMMIT"))));
  auto got = writing.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 1u);
  ASSERT_TRUE(run_task(conn->execute(Query("COMMIT"))));
  { Connection back = std::move(*conn); }  // the pool's only connection goes back
  EXPECT_EQ(count_of(writer, "SELECT count(*) FROM t"), 3);
}

// Outside a transaction, in WAL mode with synchronous NORMAL, a row write commits without
// syncing: once shown quick it runs on the calling thread, never cut short (a long one applies
// whole, once), the checkpoints the log's growth calls for are still made (the log stays
// short), and a write that meets another connection's lock waits for it and applies once.
TEST(SqliteQuickTry, WalRowWritesOutsideTransactionsApplyOnce) {
  testing::TempDir dir;
  Pool writer = connect(sqlite_url(dir));
  Pool holder = connect(sqlite_url(dir));
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA wal_autocheckpoint = 8", "PRAGMA busy_timeout = 30000"})
    ASSERT_TRUE(run_task(writer.fetch_all(Query(pragma))));
  ASSERT_TRUE(run_task(writer.execute(Query("PRAGMA synchronous = NORMAL"))));
  ASSERT_TRUE(run_task(writer.execute(Query("CREATE TABLE w (x INTEGER PRIMARY KEY)"))));
  for (std::int64_t i = 1; i <= 200; ++i) {
    auto one = run_task(writer.execute(Query("INSERT INTO w VALUES ($1)").bind(Value(i))));
    ASSERT_TRUE(one) << one.error().display_text();
    EXPECT_EQ(one->rows_affected, 1u);
  }
  EXPECT_LT(std::filesystem::file_size(dir.file("paths.db") + "-wal"), 200'000u) << "the log was never checkpointed";

  const std::string insert =
      "INSERT INTO w WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $1) SELECT x + $2 FROM c";
  for (auto [rows, offset] : {std::pair<std::int64_t, std::int64_t>{1, 1000}, {300000, 2000}}) {
    auto ran = run_task(writer.execute(Query(insert).bind(Value(rows)).bind(Value(offset))));
    ASSERT_TRUE(ran) << ran.error().display_text();
    EXPECT_EQ(ran->rows_affected, static_cast<std::uint64_t>(rows));
  }
  EXPECT_EQ(count_of(writer, "SELECT count(*) FROM w"), 200 + 1 + 300000);

  auto held = run_task(holder.acquire());
  ASSERT_TRUE(held);
  ASSERT_TRUE(run_task(held->execute(Query("BEGIN IMMEDIATE"))));
  std::promise<Result<std::uint64_t, std::string>> wrote;
  auto writing = wrote.get_future();
  async::testing::shared_runner().spawn(
      [](Pool& pool, std::promise<Result<std::uint64_t, std::string>>& out) -> async::Task<void> {
        auto done = co_await pool.execute(Query("INSERT INTO w VALUES ($1)").bind(Value(std::int64_t{-1})));
        if (done) out.set_value(done->rows_affected);
        else out.set_value(unexpected(done.error().display_text()));
      }(writer, wrote));
  EXPECT_EQ(writing.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(run_task(held->execute(Query("COMMIT"))));
  auto got = writing.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(count_of(writer, "SELECT count(*) FROM w WHERE x = -1"), 1);
}

// In WAL mode with synchronous NORMAL the end of a transaction syncs nothing: a small one
// ends on the calling thread, a large one (more cached pages than a quick end may write) on
// a blocking thread, and either way what it changed is kept by COMMIT and dropped by
// ROLLBACK, and the checkpoints the log's growth calls for are still made.
TEST(SqliteQuickTry, WalTransactionsEndWithEverythingTheyChanged) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir));
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA wal_autocheckpoint = 8"})
    ASSERT_TRUE(run_task(pool.fetch_all(Query(pragma))));
  ASSERT_TRUE(run_task(pool.execute(Query("PRAGMA synchronous = NORMAL"))));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE w (x INTEGER PRIMARY KEY, pad TEXT)"))));
  auto conn = run_task(pool.acquire());
  ASSERT_TRUE(conn);
  const std::string insert = "INSERT INTO w VALUES ($1, $2)";
  const std::string pad(2000, 'p');
  std::int64_t next = 1;
  auto transaction = [&](int rows, const char* end) {
    ASSERT_TRUE(run_task(conn->execute(Query("BEGIN"))));
    for (int i = 0; i < rows; ++i) {
      auto one = run_task(conn->execute(Query(insert).bind(Value(next++)).bind(pad)));
      ASSERT_TRUE(one) << one.error().display_text();
    }
    auto ended = run_task(conn->execute(Query(end)));
    ASSERT_TRUE(ended) << ended.error().display_text();
  };
  for (int round = 0; round < 100; ++round) transaction(2, "COMMIT");
  transaction(1000, "COMMIT");
  transaction(2, "ROLLBACK");
  transaction(1000, "ROLLBACK");
  { Connection back = std::move(*conn); }  // the pool's only connection goes back
  EXPECT_EQ(count_of(pool, "SELECT count(*) FROM w"), 1200);
  EXPECT_EQ(count_of(pool, "SELECT max(x) FROM w"), 1200);
  ASSERT_TRUE(run_task(pool.execute(Query("SELECT 1"))));  // runs a checkpoint put off, if any
  EXPECT_LT(std::filesystem::file_size(dir.file("paths.db") + "-wal"), 4'000'000u) << "the log was never checkpointed";
}

// A statement kept prepared follows the schema: new columns, and a column's declared type
// changed by recreating the table, show in the rows.
TEST(SqliteQuickTry, KeptStatementsFollowSchemaChanges) {
  testing::TempDir dir;
  Pool pool = connect(sqlite_url(dir));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE s (a INTEGER)"))));
  ASSERT_TRUE(run_task(pool.execute(Query("INSERT INTO s VALUES (1)"))));
  const Query select("SELECT * FROM s");
  auto first = run_task(pool.fetch_one(select));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->columns().size(), 1u);

  ASSERT_TRUE(run_task(pool.execute(Query("ALTER TABLE s ADD COLUMN b TEXT DEFAULT 'x'"))));
  auto widened = run_task(pool.fetch_one(select));
  ASSERT_TRUE(widened) << widened.error().display_text();
  ASSERT_EQ(widened->columns().size(), 2u);
  EXPECT_EQ(widened->get<std::string>("b").value(), "x");

  ASSERT_TRUE(run_task(pool.execute(Query("DROP TABLE s"))));
  ASSERT_TRUE(run_task(pool.execute(Query("CREATE TABLE s (a TEXT, b REAL)"))));
  ASSERT_TRUE(run_task(pool.execute(Query("INSERT INTO s VALUES ('one', 2.5)"))));
  auto retyped = run_task(pool.fetch_one(select));
  ASSERT_TRUE(retyped) << retyped.error().display_text();
  EXPECT_EQ(retyped->columns()[0].type_name, "TEXT");
  EXPECT_EQ(retyped->columns()[1].type_name, "REAL");
  EXPECT_EQ(retyped->get<std::string>("a").value(), "one");
}

// A kept statement's column without a declared type is named by the type of its value: the
// same columns come back run after run while that type holds, new ones when it changes.
TEST(SqliteQuickTry, KeptStatementsNameUndeclaredColumnsByTheirValues) {
  Pool pool = connect("sqlite::memory:");
  const std::string select = "SELECT $1 AS v, 'k' AS k";
  auto run = [&](Value v) {
    auto row = run_task(pool.fetch_one(Query(select).bind(std::move(v))));
    EXPECT_TRUE(row) << row.error().display_text();
    return *row;
  };
  Row one = run(Value(std::int64_t{1}));
  Row two = run(Value(std::int64_t{2}));
  EXPECT_EQ(one.shared_columns(), two.shared_columns());
  Row text = run(Value(std::string("x")));
  EXPECT_NE(text.shared_columns(), two.shared_columns());
  EXPECT_EQ(one.columns()[0].type_name, "INTEGER");
  EXPECT_EQ(text.columns()[0].type_name, "TEXT");
  EXPECT_EQ(text.columns()[1].type_name, "TEXT");
  EXPECT_EQ(text.get<std::string>("v").value(), "x");
  Row null = run(Value(Null{}));
  EXPECT_EQ(null.columns()[0].type_name, "NULL");
  EXPECT_EQ(two.get<std::int64_t>("v").value(), 2);
}

// A kept statement fills the block of its last result again only once no row of it is left:
// rows still held keep their values, whatever later runs give, and each run binds its own
// arguments (a large text included) rather than any left from the run before.
TEST(SqliteQuickTry, KeptStatementsLeaveHeldRowsAndEarlierArgumentsAlone) {
  Pool pool = connect("sqlite::memory:");
  const std::string select = "SELECT $1 AS a, $2 AS b FROM (SELECT 1 UNION ALL SELECT 2)";
  auto run = [&](std::string a, std::string b) {
    return run_task(pool.fetch_all(Query(select).bind(std::move(a)).bind(std::move(b))));
  };
  const std::string large(10000, 'L');
  auto held = run("first", large);
  ASSERT_TRUE(held) << held.error().display_text();
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"second", "s"}, {"third", large}, {"x", "y"}}) {
    auto rows = run(a, b);
    ASSERT_TRUE(rows) << rows.error().display_text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->back().get<std::string>("a").value(), a);
    EXPECT_EQ(rows->back().get<std::string>("b").value(), b);
  }
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ(held->front().get<std::string>("a").value(), "first");
  EXPECT_EQ(held->back().get<std::string>("b").value(), large);

  auto missing = run_task(pool.fetch_all(Query(select).bind("only")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(),
            "encountered unexpected or invalid data: the statement uses $2 but only 1 arguments were bound");
  auto again = run("again", "b");
  ASSERT_TRUE(again) << again.error().display_text();
  EXPECT_EQ(again->front().get<std::string>("a").value(), "again");
}

// A PostgreSQL connection registered with one runtime's reactor is used again after that
// runtime is gone (its registration dropped with the reactor), then from another runtime,
// and closed last.
TEST(PostgresSocketWatch, ConnectionOutlivesTheRuntimeItWaitedOn) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  std::optional<Pool> pool;
  {
    auto first = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "pg-first"}).value();
    auto made = first->block_on(Pool::connect(schema.url(), PoolOptions{.max_connections = 1}));
    ASSERT_TRUE(made) << made.error().display_text();
    pool.emplace(std::move(*made));
    for (int i = 0; i < 3; ++i) {
      auto row = first->block_on(pool->fetch_one(Query("SELECT $1::int8 + 1").bind(std::int64_t{i})));
      ASSERT_TRUE(row) << row.error().display_text();
      EXPECT_EQ(row->get<std::int64_t>(0).value(), i + 1);
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto row = run_task(pool->fetch_one(Query("SELECT $1::int8 * 2").bind(std::int64_t{i})));
    ASSERT_TRUE(row) << row.error().display_text();
    EXPECT_EQ(row->get<std::int64_t>(0).value(), i * 2);
  }
  run_task(pool->close());
}

// The watch for a PostgreSQL answer on the calling thread. One slow answer keeps it, a
// steady run of slow ones ends it, and once ended it comes back when answers are quick
// again, although the answers it did not watch for came late through the reactor: those
// times hold the hand-off between threads and, left alone, kept the watch ended for good.
TEST(PostgresAnswerWatch, EndsOnSteadySlownessAndComesBackWhenAnswersAreQuick) {
  using detail::AnswerWatch;
  if (AnswerWatch::kMaxWatch == AnswerWatch::Duration::zero()) GTEST_SKIP() << "no watching in this build";
  AnswerWatch watch;
  // Each step: the window the watch gives, then the part as it came (seen when it came
  // within the window).
  auto step = [&](AnswerWatch::Duration took) {
    const auto window = watch.window();
    watch.observe(took, window > AnswerWatch::Duration::zero() && took <= window);
    return window;
  };
  for (int i = 0; i < 30; ++i) step(40us);
  EXPECT_GE(watch.window(), 70us);
  EXPECT_LE(watch.window(), 90us);

  step(5ms);
  EXPECT_GT(watch.window(), AnswerWatch::Duration::zero()) << "one slow answer ended the watch";

  int slow_until_ended = 0;
  while (watch.window() > AnswerWatch::Duration::zero() && slow_until_ended < 50) {
    step(3ms);
    ++slow_until_ended;
  }
  EXPECT_LE(slow_until_ended, 12);

  // Quick answers again, which arrive late (400us) whenever nobody watches for them.
  int until_back = 0;
  for (; until_back < 200; ++until_back) {
    const auto window = watch.window();
    if (window == AnswerWatch::Duration::zero()) {
      watch.observe(400us, false);
      continue;
    }
    watch.observe(50us, true);
    break;
  }
  EXPECT_LT(until_back, 70) << "the watch never came back";
  EXPECT_EQ(watch.window(), 100us);
}

// A watch that sleeps in the kernel reaches further than one that spins: answers that wait
// a millisecond for the disk end the spinning watch but not the sleeping one, and its probes
// are as long as its reach.
TEST(PostgresAnswerWatch, AWatchThatReachesFurtherKeepsWaitingForCommits) {
  using detail::AnswerWatch;
  if (AnswerWatch::kMaxWatch == AnswerWatch::Duration::zero()) GTEST_SKIP() << "no watching in this build";
  AnswerWatch spinning;
  AnswerWatch sleeping(2500us);
  for (int i = 0; i < 40; ++i) {
    for (AnswerWatch* watch : {&spinning, &sleeping}) {
      const auto window = watch->window();
      watch->observe(1ms, window >= 1ms);
    }
  }
  EXPECT_EQ(spinning.window(), AnswerWatch::Duration::zero());
  EXPECT_GT(sleeping.window(), 1ms);
  for (int i = 0; i < 40; ++i) {
    (void)sleeping.window();
    sleeping.observe(30ms, false);
  }
  AnswerWatch::Duration probe{};
  for (int i = 0; i < 100 && probe == AnswerWatch::Duration::zero(); ++i) {
    probe = sleeping.window();
    sleeping.observe(30ms, false);
  }
  EXPECT_EQ(probe, 5ms);
}

// While answers stay slow the probes that miss are spaced out ever wider, up to a bound.
TEST(PostgresAnswerWatch, MissedProbesSpaceOutUpToABound) {
  using detail::AnswerWatch;
  if (AnswerWatch::kMaxWatch == AnswerWatch::Duration::zero()) GTEST_SKIP() << "no watching in this build";
  AnswerWatch watch;
  for (int i = 0; i < 20; ++i) {
    (void)watch.window();
    watch.observe(3ms, false);
  }
  std::vector<int> probes;
  for (int i = 0; i < 1000; ++i) {
    const auto window = watch.window();
    if (window > AnswerWatch::Duration::zero()) {
      EXPECT_EQ(window, 2 * AnswerWatch::kMaxWatch);
      probes.push_back(i);
    }
    watch.observe(3ms, false);
  }
  ASSERT_GE(probes.size(), 10u);
  EXPECT_LE(probes.size(), 25u);
  for (std::size_t i = 1; i < probes.size(); ++i) {
    EXPECT_GE(probes[i] - probes[i - 1], probes[1] - probes[0]);
    EXPECT_LE(probes[i] - probes[i - 1], 64);
  }
}

}  // namespace
}  // namespace verided::sql
