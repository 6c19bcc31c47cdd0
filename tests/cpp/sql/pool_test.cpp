// The pool: time-out and closed errors, fair hand-out under contention, retirement,
// the after-connect hook, testing before hand-out and the shared in-memory database.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "support/event_capture.hpp"
#include "sql/pool.hpp"
#include "support/sql_test_support.hpp"

namespace verided::sql {
namespace {

using namespace std::chrono_literals;
using async::testing::run_task;

std::string sqlite_url(const testing::TempDir& dir) { return "sqlite://" + dir.file("p.db") + "?mode=rwc"; }

TEST(PoolTest, AcquireTimesOutWithTheFixedText) {
  testing::TempDir dir;
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 150ms;
  auto pool = run_task(Pool::connect(sqlite_url(dir), options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  auto held = run_task(pool->acquire());
  ASSERT_TRUE(held);
  auto start = std::chrono::steady_clock::now();
  auto second = run_task(pool->acquire());
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::PoolTimedOut);
  EXPECT_EQ(second.error().display_text(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(second.error().debug_text(), "PoolTimedOut");
  EXPECT_FALSE(second.error().is_database_error());
  EXPECT_GE(waited, 140ms);  // it waited out its time-out; how much longer depends on the load
  EXPECT_EQ(pool->size(), 1u);
}

TEST(PoolTest, ClosedPoolRefusesAcquirersAndReleasesWaiters) {
  testing::TempDir dir;
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 3600s;
  auto pool = run_task(Pool::connect(sqlite_url(dir), options));
  ASSERT_TRUE(pool);
  auto held = run_task(pool->acquire());
  ASSERT_TRUE(held);

  // A waiter blocked on the full pool is released by close, not by its time-out (PoolClosed
  // says which; the wait below only catches a hang). It waits on
  // a single-threaded runtime, so it has queued once that runtime has settled.
  std::promise<Result<Connection, SqlError>> waited;
  auto released = waited.get_future();
  async::testing::TaskRunner waiter({async::RuntimeFlavour::SingleThread, 1, "sql-waiter"});
  waiter.spawn([](Pool pool, std::promise<Result<Connection, SqlError>>* out) -> async::Task<void> {
    auto conn = co_await pool.acquire();
    out->set_value(std::move(conn));
  }(*pool, &waited));
  waiter.settle();
  run_task(pool->close());
  ASSERT_EQ(released.wait_for(300s), std::future_status::ready);
  auto outcome = released.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ErrorKind::PoolClosed);

  EXPECT_TRUE(pool->is_closed());
  auto after = run_task(pool->acquire());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display_text(), "attempted to acquire a connection on a closed pool");
  EXPECT_EQ(after.error().debug_text(), "PoolClosed");

  // The connection still in use is closed when it comes back.
  held = unexpected(SqlError::pool_closed());
  EXPECT_EQ(pool->num_idle(), 0u);
  EXPECT_EQ(pool->size(), 0u);
}

// Waiters are served in arrival order: with one connection, each waiter that queued
// earlier gets it earlier. The waiters start on one single-threaded runtime, so each
// has queued before the next one starts.
TEST(PoolTest, WaitersAreServedInArrivalOrder) {
  testing::TempDir dir;
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 20s;
  auto pool = run_task(Pool::connect(sqlite_url(dir), options));
  ASSERT_TRUE(pool);
  auto held = std::make_optional(run_task(pool->acquire()));
  ASSERT_TRUE(*held);

  // The waiters in the order they got the connection; -1 for one that failed.
  auto order = std::make_shared<verided::testing::Captured<int>>();
  async::testing::TaskRunner single({async::RuntimeFlavour::SingleThread, 1, "sql-fair"});
  for (int i = 0; i < 5; ++i) {
    single.spawn([](Pool pool, std::shared_ptr<verided::testing::Captured<int>> order, int i) -> async::Task<void> {
      auto conn = co_await pool.acquire();
      order->add(conn ? i : -1);
    }(*pool, order, i));
  }
  single.settle();  // the five waiters have queued behind the held connection
  held.reset();
  EXPECT_EQ(order->wait_for(5, 20s), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Many tasks share a small pool over the real PostgreSQL server: none deadlocks or
// times out, and the pool never opens more than its maximum.
TEST(PoolTest, ConcurrentAcquirersOnASmallPostgresPool) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  PoolOptions options;
  options.max_connections = 3;
  options.acquire_timeout = 20s;
  auto pool = run_task(Pool::connect(schema.url(), options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE hits (worker INT, n INT)"))));

  constexpr int kTasks = 16, kRounds = 15;
  std::atomic<int> failures{0};
  std::atomic<std::uint32_t> max_size{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kTasks; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < kRounds; ++n) {
        auto done = run_task(pool->execute(Query("INSERT INTO hits VALUES ($1, $2)").bind(w).bind(n)));
        if (!done) failures.fetch_add(1);
        std::uint32_t size = pool->size();
        std::uint32_t seen = max_size.load();
        while (size > seen && !max_size.compare_exchange_weak(seen, size)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(max_size.load(), 3u);
  auto n = run_task(pool->fetch_one(Query("SELECT COUNT(*) FROM hits")));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->get<std::int64_t>(0).value(), kTasks * kRounds);
  run_task(pool->close());
}

// Queries whose replies arrive just as the socket wait's recheck timer fires, on a
// multi-threaded runtime: the two completions must never race each other.
TEST(PoolTest, SocketWaitsRacingTheirTimersOnManyThreads) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  PoolOptions options;
  options.max_connections = 8;
  options.acquire_timeout = 20s;
  auto pool = run_task(Pool::connect(schema.url(), options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&] {
      for (int n = 0; n < 400; ++n) {
        // 5 ms: the first recheck period of a socket wait.
        if (!run_task(pool->execute(Query("SELECT pg_sleep(0.005)")))) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  run_task(pool->close());
}

// Connections given back while others queue for them: a give-back that would leave its
// connection at hand for the next taker races a waiter queueing on another thread, and the
// waiter must still get it (a lost one shows as an acquire time-out). Afterwards every
// connection is idle, and a close leaves none open.
TEST(PoolTest, GiveBacksRacingQueuedWaitersLoseNoConnection) {
  testing::TempDir dir;
  for (std::uint32_t max : {1u, 2u}) {
    auto pool = run_task(Pool::connect(sqlite_url(dir), PoolOptions{.max_connections = max, .acquire_timeout = 5s}));
    ASSERT_TRUE(pool) << pool.error().display_text();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 6; ++w) {
      threads.emplace_back([&] {
        for (int n = 0; n < 300; ++n)
          if (!run_task(pool->fetch_one(Query("SELECT 1")))) failures.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "max " << max;
    EXPECT_LE(pool->size(), max);
    EXPECT_EQ(pool->num_idle(), pool->size());
    run_task(pool->close());
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->num_idle(), 0u);
  }
}

// An idle connection past its idle time is retired when the pool is next used, also while
// the one used last (idle for less) is there to be taken at once.
TEST(PoolTest, StaleIdleConnectionsRetireBesideTheOneAtHand) {
  testing::TempDir dir;
  auto pool = run_task(Pool::connect(sqlite_url(dir), PoolOptions{.max_connections = 2, .idle_timeout = 400ms}));
  ASSERT_TRUE(pool) << pool.error().display_text();
  {
    auto a = run_task(pool->acquire());
    auto b = run_task(pool->acquire());
    ASSERT_TRUE(a && b);
  }
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_EQ(pool->num_idle(), 2u);
  std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(run_task(pool->fetch_one(Query("SELECT 1"))));  // uses one of them again
  EXPECT_EQ(pool->size(), 2u);
  std::this_thread::sleep_for(250ms);  // the other one is now idle past its time
  ASSERT_TRUE(run_task(pool->fetch_one(Query("SELECT 1"))));
  EXPECT_EQ(pool->size(), 1u);
}

// Writers on several connections to one SQLite database wait for each other's locks
// instead of failing, and none of them stalls the others.
void run_concurrent_writers(const std::string& url) {
  PoolOptions options;
  options.max_connections = 4;
  options.acquire_timeout = 20s;
  auto pool = run_task(Pool::connect(url, options));
  ASSERT_TRUE(pool);
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE w (worker INTEGER, n INTEGER)"))));
  constexpr int kThreads = 8, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < kRounds; ++n) {
        auto outcome = run_task([](Pool pool, int w, int n) -> async::Task<bool> {
          auto tx = co_await pool.begin("BEGIN IMMEDIATE");
          if (!tx) co_return false;
          for (int k = 0; k < 3; ++k)
            if (!co_await tx->connection().execute(Query("INSERT INTO w VALUES ($1, $2)").bind(w).bind(n)))
              co_return false;
          co_return (co_await tx->commit()).has_value();
        }(*pool, w, n));
        if (!outcome) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto n = run_task(pool->fetch_one(Query("SELECT COUNT(*) FROM w")));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->get<std::int64_t>(0).value(), kThreads * kRounds * 3);
}

TEST(PoolTest, ConcurrentSqliteFileWritersWaitForTheLock) {
  testing::TempDir dir;
  run_concurrent_writers(sqlite_url(dir));
}

// The shared in-memory database reports table locks that the busy handler does not
// cover; they are waited for the same way.
TEST(PoolTest, ConcurrentInMemorySqliteWritersWaitForTheLock) { run_concurrent_writers("sqlite::memory:"); }

// A statement kept prepared fills the block of its last result again once no row of it is
// left. Threads that share one connection read and drop their rows after the connection has
// gone back to the pool, each while the others run the statement: a row still held keeps
// its cells, and (under ThreadSanitizer) a block is filled again only after its last
// reader on another thread let go.
TEST(PoolTest, RowsReadOnOtherThreadsKeepTheirCellsWhileTheStatementRunsAgain) {
  PoolOptions options;
  options.max_connections = 1;  // one connection: every run meets the same kept statement
  options.acquire_timeout = 20s;
  auto pool = run_task(Pool::connect("sqlite::memory:", options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE r (n INTEGER, t TEXT)"))));
  for (int n = 0; n < 8; ++n)
    ASSERT_TRUE(run_task(pool->execute(Query("INSERT INTO r VALUES ($1, $2)").bind(n).bind(fmt::format("row {}", n)))));
  const auto rows_of = [](const std::vector<Row>& rows, int thread) {
    std::string seen;
    for (const Row& row : rows)
      seen += fmt::format("{}={}/{};", row.get<std::int64_t>(0).value(), row.get<std::string>(1).value(),
                          row.get<std::int64_t>(2).value());
    return seen == fmt::format("0=row 0/{0};1=row 1/{0};2=row 2/{0};3=row 3/{0};", thread);
  };
  constexpr int kThreads = 4, kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::optional<std::vector<Row>> held;
      for (int round = 0; round < kRounds; ++round) {
        auto rows = run_task(pool->fetch_all(Query("SELECT n, t, $1 FROM r WHERE n < 4 ORDER BY n").bind(t)));
        if (!rows) {
          ++wrong;
          continue;
        }
        if (!rows_of(*rows, t)) ++wrong;
        // Every other round keeps its rows over the next run and reads them again there.
        if (held && !rows_of(*held, t)) ++wrong;
        if (round % 2 == 0) {
          held = std::move(*rows);
        } else {
          held.reset();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PoolTest, InMemorySqlitePoolSharesOneDatabase) {
  PoolOptions options;
  options.max_connections = 3;
  options.idle_timeout = 1ms;  // idle connections are closed as soon as the pool is used again
  auto pool = run_task(Pool::connect("sqlite::memory:", options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  auto outcome = run_task([](Pool pool) -> async::Task<std::string> {
    auto a = co_await pool.acquire();
    auto b = co_await pool.acquire();
    if (!a || !b) co_return "acquire";
    if (!co_await a->execute(Query("CREATE TABLE shared (v TEXT)"))) co_return "create";
    if (!co_await a->execute(Query("INSERT INTO shared VALUES ($1)").bind("seen"))) co_return "insert";
    auto row = co_await b->fetch_one(Query("SELECT v FROM shared"));
    if (!row) co_return "second connection: " + row.error().display_text();
    if (row->get<std::string>(0).value() != "seen") co_return "wrong value";
    co_return "ok";
  }(*pool));
  EXPECT_EQ(outcome, "ok");

  // Every connection retired: the database lives on with the pool.
  std::this_thread::sleep_for(20ms);
  auto row = run_task(pool->fetch_one(Query("SELECT v FROM shared")));
  ASSERT_TRUE(row) << row.error().display_text();
  EXPECT_EQ(row->get<std::string>("v").value(), "seen");

  // Another in-memory pool is another database.
  auto other = run_task(Pool::connect("sqlite::memory:"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(run_task(other->fetch_all(Query("SELECT v FROM shared"))));
}

// A statement's task keeps what it needs of the pool: the handle it was made from may be
// dropped, or moved from, before the task is awaited.
TEST(PoolTest, StatementTasksOutliveTheHandleTheyWereMadeFrom) {
  testing::TempDir dir;
  auto pool = run_task(Pool::connect(sqlite_url(dir)));
  ASSERT_TRUE(pool) << pool.error().display_text();
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE kept (v INTEGER)"))));
  std::optional<async::Task<Result<ExecResult, SqlError>>> insert;
  {
    Pool handle = *pool;
    insert.emplace(handle.execute(Query("INSERT INTO kept VALUES (1)")));
  }
  Pool moved_from = *pool;
  auto count = moved_from.fetch_one(Query("SELECT count(*) AS n FROM kept"));
  Pool taker = std::move(moved_from);
  ASSERT_TRUE(run_task(std::move(*insert)));
  auto row = run_task(std::move(count));
  ASSERT_TRUE(row) << row.error().display_text();
  EXPECT_EQ(row->get<std::int64_t>("n").value(), 1);
}

TEST(PoolTest, SlowAcquisitionIsReportedAsAWarning) {
  testing::TempDir dir;
  PoolOptions options;
  options.max_connections = 1;
  options.slow_acquire_threshold = 50ms;
  auto pool = run_task(Pool::connect(sqlite_url(dir), options));
  ASSERT_TRUE(pool);
  verided::testing::DiagCapture capture;
  ASSERT_TRUE(run_task(pool->execute(Query("SELECT 1"))));
  EXPECT_TRUE(capture.events_for("verided_sql::pool").empty()) << "a quick acquisition is not reported";
  auto held = std::make_optional(run_task(pool->acquire()));
  std::promise<bool> ran;
  auto statement = ran.get_future();
  async::testing::TaskRunner waiter({async::RuntimeFlavour::SingleThread, 1, "sql-slow"});
  waiter.spawn([](Pool pool, std::promise<bool>* ran) -> async::Task<void> {
    auto done = co_await pool.execute(Query("SELECT 1"));
    ran->set_value(done.has_value());
  }(*pool, &ran));
  waiter.settle();                     // the statement waits for the held connection...
  std::this_thread::sleep_for(120ms);  // ...for longer than the threshold
  held.reset();
  ASSERT_EQ(statement.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(statement.get());
  auto events = capture.events_for("verided_sql::pool");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  ASSERT_NE(events[0].field("slow_threshold"), nullptr);
  EXPECT_EQ(*events[0].field("slow_threshold"), "50ms");
}

TEST(PoolTest, AfterConnectRunsOncePerPhysicalConnectionAndLifetimeRetires) {
  testing::TempDir dir;
  auto opened = std::make_shared<std::atomic<int>>(0);
  PoolOptions options;
  options.max_connections = 2;
  options.max_lifetime = 500ms;
  options.after_connect = [opened](Connection& conn) -> async::Task<Result<void, SqlError>> {
    opened->fetch_add(1);
    auto r = co_await conn.execute(Query("PRAGMA user_version = 7"));
    if (!r) co_return unexpected(r.error());
    co_return Result<void, SqlError>{};
  };
  auto pool = run_task(Pool::connect(sqlite_url(dir), options));
  ASSERT_TRUE(pool) << pool.error().display_text();
  EXPECT_EQ(opened->load(), 1);
  for (int i = 0; i < 5; ++i) {
    auto row = run_task(pool->fetch_one(Query("PRAGMA user_version")));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::int64_t>(0).value(), 7);
  }
  EXPECT_EQ(opened->load(), 1) << "the idle connection is reused";
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(run_task(pool->execute(Query("SELECT 1"))));
  EXPECT_EQ(opened->load(), 2) << "a connection past its lifetime is replaced";

  // A failing hook closes that connection and opening is tried again until the acquire
  // deadline, which ends it as a time-out; each failure is reported at error level.
  verided::testing::DiagCapture events;
  auto attempts = std::make_shared<std::atomic<int>>(0);
  PoolOptions failing;
  failing.acquire_timeout = 300ms;
  failing.after_connect = [attempts](Connection&) -> async::Task<Result<void, SqlError>> {
    attempts->fetch_add(1);
    co_return unexpected(SqlError::configuration("hook refused"));
  };
  auto refused = run_task(Pool::connect(sqlite_url(dir), failing));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::PoolTimedOut);
  EXPECT_EQ(refused.error().display_text(), "pool timed out while waiting for an open connection");
  EXPECT_GE(attempts->load(), 2);
  auto reports = events.with_message("error returned from after_connect");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().level, observability::Level::Error);

  // A hook that fails once and then succeeds hands out the second connection.
  auto flaky = std::make_shared<std::atomic<int>>(0);
  PoolOptions once;
  once.acquire_timeout = 5s;
  once.after_connect = [flaky](Connection&) -> async::Task<Result<void, SqlError>> {
    if (flaky->fetch_add(1) == 0) co_return unexpected(SqlError::configuration("first refused"));
    co_return Result<void, SqlError>{};
  };
  auto recovered = run_task(Pool::connect(sqlite_url(dir), once));
  ASSERT_TRUE(recovered) << recovered.error().display_text();
  EXPECT_EQ(flaky->load(), 2);
  EXPECT_EQ(recovered->size(), 1u);
}

TEST(PoolTest, TestBeforeAcquireReplacesADeadPostgresConnection) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  auto admin = run_task(Pool::connect(testing::pg_url()));
  ASSERT_TRUE(admin);
  // A connection used a moment ago is checked at its socket, one idle for longer is pinged:
  // either way the one the server closed is replaced.
  for (auto idle : {300ms, 1500ms}) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = run_task(Pool::connect(schema.url(), options));
    ASSERT_TRUE(pool);
    auto pid = run_task(pool->fetch_one(Query("SELECT pg_backend_pid()")));
    ASSERT_TRUE(pid);
    ASSERT_TRUE(
        run_task(admin->execute(Query("SELECT pg_terminate_backend($1)").bind(pid->get<std::int32_t>(0).value()))));
    std::this_thread::sleep_for(idle);
    auto again = run_task(pool->fetch_one(Query("SELECT pg_backend_pid()")));
    ASSERT_TRUE(again) << again.error().display_text() << " after " << idle.count() << " ms";
    EXPECT_NE(again->get<std::int32_t>(0).value(), pid->get<std::int32_t>(0).value());
    run_task(pool->close());
  }
  run_task(admin->close());
}

// Parameterised statements are prepared once per connection and run by name; a schema
// change or a DEALLOCATE on the session never surfaces as an error outside a transaction.
TEST(PoolTest, PostgresPreparedStatementsSurviveSchemaChangesAndDeallocation) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  PoolOptions options;
  options.max_connections = 1;  // one connection: every statement meets the same cache
  auto pool = run_task(Pool::connect(schema.url(), options));
  ASSERT_TRUE(pool);
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE t (a BIGINT)"))));
  ASSERT_TRUE(run_task(pool->execute(Query("INSERT INTO t VALUES ($1)").bind(std::int64_t{7}))));
  const auto select = [&] { return run_task(pool->fetch_all(Query("SELECT * FROM t WHERE a = $1").bind(std::int64_t{7}))); };
  ASSERT_EQ(select()->size(), 1u);
  auto held = run_task(pool->fetch_one(Query("SELECT count(*) FROM pg_prepared_statements")));
  ASSERT_TRUE(held);
  EXPECT_GE(held->get<std::int64_t>(0).value(), 2) << "the INSERT and the SELECT are held prepared";

  ASSERT_TRUE(run_task(pool->execute(Query("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'"))));
  auto widened = select();
  ASSERT_TRUE(widened) << widened.error().display_text();
  EXPECT_EQ((*widened)[0].get<std::string>("b").value(), "x");
  // The columns of a prepared statement's earlier results are not reused for new ones.
  ASSERT_TRUE(run_task(pool->execute(Query("ALTER TABLE t RENAME COLUMN b TO renamed"))));
  for (int run = 0; run < 2; ++run) {
    auto renamed = select();
    ASSERT_TRUE(renamed) << renamed.error().display_text();
    EXPECT_EQ((*renamed)[0].get<std::string>("renamed").value(), "x");
    EXPECT_EQ((*renamed)[0].get<std::string>("b").error().kind(), ErrorKind::ColumnNotFound);
  }
  ASSERT_TRUE(run_task(pool->execute(Query("ALTER TABLE t RENAME COLUMN renamed TO b"))));

  ASSERT_TRUE(run_task(pool->execute(Query("DEALLOCATE ALL"))));
  auto again = select();
  ASSERT_TRUE(again) << again.error().display_text();
  EXPECT_EQ(again->size(), 1u);

  // One text, arguments of other types: each combination is a statement of its own.
  for (Value v : {Value(std::int64_t{1}), Value(std::string("1")), Value(Null{})}) {
    auto r = run_task(pool->fetch_one(Query("SELECT $1::text IS NULL").bind(v)));
    ASSERT_TRUE(r) << r.error().display_text();
    EXPECT_EQ(r->get<bool>(0).value(), std::holds_alternative<Null>(v));
  }

  // Inside a transaction block a statement prepared before it is not run by name, so a
  // change of the table in the same transaction does not fail it.
  auto tx = run_task(pool->begin());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(run_task((*tx)->execute(Query("ALTER TABLE t ADD COLUMN c INT DEFAULT 3"))));
  auto in_tx = run_task((*tx)->fetch_all(Query("SELECT * FROM t WHERE a = $1").bind(std::int64_t{7})));
  ASSERT_TRUE(in_tx) << in_tx.error().display_text();
  EXPECT_EQ((*in_tx)[0].get<std::int64_t>("c").value(), 3);
  ASSERT_TRUE(run_task(tx->commit()));
  run_task(pool->close());
}

// Inside a transaction block a statement run again and again is prepared there. A change of
// its table by another session before the transaction, or by the transaction itself, never
// fails the transaction, and the preparations replaced there are dropped after it.
TEST(PoolTest, PostgresStatementsPreparedInsideTransactionsStaySound) {
  testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  PoolOptions options;
  options.max_connections = 1;  // one connection: every statement meets the same cache
  auto pool = run_task(Pool::connect(schema.url(), options));
  auto other = run_task(Pool::connect(schema.url(), options));
  ASSERT_TRUE(pool && other);
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE t (a BIGINT)"))));
  ASSERT_TRUE(run_task(pool->execute(Query("INSERT INTO t VALUES ($1)").bind(std::int64_t{7}))));
  const Query select = Query("SELECT * FROM t WHERE a = $1").bind(std::int64_t{7});
  const auto held = [&] {
    return run_task(pool->fetch_one(Query("SELECT count(*) FROM pg_prepared_statements")))->get<std::int64_t>(0).value();
  };
  std::optional<std::int64_t> held_after_first;
  for (int round = 0; round < 3; ++round) {
    // Another session widens the rows the statement returns between transactions.
    ASSERT_TRUE(run_task(other->execute(Query(fmt::format("ALTER TABLE t ADD COLUMN b{} INT DEFAULT {}", round, round)))));
    auto outcome = run_task([](Pool pool, Query select, int round) -> async::Task<std::string> {
      auto tx = co_await pool.begin();
      if (!tx) co_return "begin: " + tx.error().display_text();
      const auto run_often = [&](std::string column) -> async::Task<std::string> {
        for (int use = 0; use < 8; ++use) {
          auto rows = co_await (*tx)->fetch_all(select);
          if (!rows) co_return fmt::format("use {} for {}: {}", use, column, rows.error().display_text());
          if (rows->size() != 1 || (*rows)[0].get<std::int64_t>(column).value_or(-1) != round)
            co_return fmt::format("use {}: no {} in the row", use, column);
        }
        co_return "ok";
      };
      if (auto before = co_await run_often(fmt::format("b{}", round)); before != "ok") co_return before;
      // The transaction itself widens the rows next.
      auto altered = co_await (*tx)->execute(Query(fmt::format("ALTER TABLE t ADD COLUMN c{} INT DEFAULT {}", round, round)));
      if (!altered) co_return "alter: " + altered.error().display_text();
      if (auto after = co_await run_often(fmt::format("c{}", round)); after != "ok") co_return after;
      auto committed = co_await tx->commit();
      co_return committed ? "ok" : "commit: " + committed.error().display_text();
    }(*pool, select, round));
    ASSERT_EQ(outcome, "ok") << "round " << round;
    if (!held_after_first) held_after_first = held();
    EXPECT_EQ(held(), *held_after_first) << "replaced preparations are dropped, round " << round;
  }
  run_task(pool->close());
  run_task(other->close());
}

TEST(PoolTest, ReplacedConnectOptionsApplyToNewConnections) {
  testing::TempDir dir;
  PoolOptions options;
  options.max_connections = 2;
  auto pool = run_task(Pool::connect("sqlite://" + dir.file("a.db") + "?mode=rwc", options));
  ASSERT_TRUE(pool);
  ASSERT_TRUE(run_task(pool->execute(Query("CREATE TABLE only_in_a (x INT)"))));
  pool->set_connect_options(ConnectOptions::parse("sqlite://" + dir.file("b.db") + "?mode=rwc").value());
  auto outcome = run_task([](Pool pool) -> async::Task<std::string> {
    auto first = co_await pool.acquire();   // the idle connection to a.db
    auto second = co_await pool.acquire();  // a new one, to b.db
    if (!first || !second) co_return "acquire";
    if (!co_await first->fetch_all(Query("SELECT x FROM only_in_a"))) co_return "a.db lost its table";
    if (co_await second->fetch_all(Query("SELECT x FROM only_in_a"))) co_return "b.db has a's table";
    co_return "ok";
  }(*pool));
  EXPECT_EQ(outcome, "ok");
}

// Neither server here offers TLS: asking for it fails with the TLS kind.
TEST(PoolTest, RequiredTlsAgainstAPlainServerIsATlsError) {
  PoolOptions options;
  options.acquire_timeout = 5s;
  for (const auto& url : {testing::with_query(testing::pg_url(), "sslmode=require"),
                          testing::with_query(testing::mysql_url(), "ssl-mode=REQUIRED")}) {
    auto pool = run_task(Pool::connect(url, options));
    ASSERT_FALSE(pool) << url;
    EXPECT_EQ(pool.error().kind(), ErrorKind::Tls) << pool.error().display_text();
    EXPECT_EQ(pool.error().display_text().rfind("error occurred while attempting to establish a TLS connection: ", 0), 0u)
        << pool.error().display_text();
  }
}

TEST(PoolTest, PasswordNeverAppearsInAnyError) {
  const std::string secret = "Sup3rS3cretPw";
  std::vector<std::string> urls = {
      "postgres://postgres:" + secret + "@127.0.0.1:1/test",                // refused
      "postgres://postgres:" + secret + "@127.0.0.1:99999/test",            // bad port
      "mysql://root:" + secret + "@127.0.0.1:3306/test",                    // wrong password
      "mysql://root:" + secret + "@127.0.0.1:1/test",                       // refused
      "foo://user:" + secret + "@host/db",                                  // no driver
      "postgres://user:" + secret + "@[::1/db",                             // malformed
      "",                                                                   // empty
  };
  PoolOptions options;
  options.acquire_timeout = 3s;
  for (const auto& url : urls) {
    auto pool = run_task(Pool::connect(url, options));
    ASSERT_FALSE(pool) << url;
    const SqlError& e = pool.error();
    EXPECT_EQ(e.display_text().find(secret), std::string::npos) << e.display_text();
    EXPECT_EQ(e.debug_text().find(secret), std::string::npos) << e.debug_text();
  }
  auto bad_port = run_task(Pool::connect(urls[1]));
  EXPECT_EQ(bad_port.error().display_text(), "error with configuration: invalid port number");
  auto no_driver = run_task(Pool::connect(urls[4]));
  EXPECT_EQ(no_driver.error().display_text(), "error with configuration: no driver found for URL scheme \"foo\"");
  auto refused = run_task(Pool::connect(urls[0], options));
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  EXPECT_EQ(refused.error().display_text().rfind("error communicating with database: ", 0), 0u);
  auto denied = run_task(Pool::connect(urls[2], options));
  EXPECT_EQ(denied.error().kind(), ErrorKind::Database);
  EXPECT_EQ(denied.error().code(), "28000");
}

TEST(PoolTest, MySqlSessionFollowsTheUrlTimeZoneAndCollation) {
  auto pool = run_task(Pool::connect(
      testing::with_query(testing::mysql_url(), "time-zone=%2B02:00&collation=utf8mb4_bin"), PoolOptions{}));
  ASSERT_TRUE(pool) << pool.error().display_text();
  auto row = run_task(pool->fetch_one(Query("SELECT @@session.time_zone, @@collation_connection")));
  ASSERT_TRUE(row) << row.error().display_text();
  EXPECT_EQ(row->get<std::string>(0).value(), "+02:00");
  EXPECT_EQ(row->get<std::string>(1).value(), "utf8mb4_bin");
  auto plain = run_task(Pool::connect(testing::mysql_url(), PoolOptions{}));
  ASSERT_TRUE(plain);
  auto utc = run_task(plain->fetch_one(Query("SELECT @@session.time_zone")));
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->get<std::string>(0).value(), "+00:00");
  run_task(pool->close());
  run_task(plain->close());
}

}  // namespace
}  // namespace verided::sql
