// The database framework's raw SQL per second (a one-row SELECT, an INSERT) and a 1M-row
// stream, each against a raw loop in the same run that sends the same statements straight
// through libpq or the SQLite C API with the statement prepared once. The framework's and
// the layer's one-row loops each run as one task on the runtime. Prints one line per
// figure: "<figure> <operations> <framework per second> <raw per second>"
// Every figure is each side's best of ROUNDS loops, the sides taking turns at going first.
// Usage: bench_vantor_raw URL [OPERATIONS] [STREAM_ROWS] [ROUNDS]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end; a SQLite URL
// ("sqlite://PATH?mode=rwc") names a file that is created. The stream reads in batches of
// 1000 on both sides: through a cursor (FETCH FORWARD) on PostgreSQL, by key on SQLite.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/stream.hpp"

namespace sql = verided::sql;
namespace vc = verided::vantor::connection;
using verided::vantor::Dialect;
using verided::core::Value;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::run;

namespace {

// Shared by the three stream loops, which must read in equal steps to be comparable. The raw and
// layer loops also take a batch shorter than this as the end of the rows.
constexpr int kBatch = 1000;

// Counting in double seconds keeps fractions: 5000 operations in 0.5 s give 10000.
double per_second(long n, Clock::time_point start) {
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints three rates after the count, in the order framework, driver layer, raw. The flush lets a
// finished figure appear while the next one is still being measured.
void report(const char* figure, long n, double framework, double layer, double raw) {
  std::printf("%s %ld %.1f %.1f %.1f\n", figure, n, framework, layer, raw);
  std::fflush(stdout);
}

std::string sqlite_path(const std::string& url) {
  std::string path = url.substr(url.find(':') + 1);
  while (path.rfind("//", 0) == 0) path = path.substr(2);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

// ---- raw PostgreSQL ----

struct Pg {
  // Owned by this object and finished in its destructor. Each loop keeps one Pg as a local; a copy
  // would finish the same connection twice.
  PGconn* c;
  explicit Pg(const std::string& url) : c(PQconnectdb(url.c_str())) {
    if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
  }
  ~Pg() { PQfinish(c); }
  // Sends the text unprepared, which suits the cursor commands of the stream. The caller owns the
  // result and must PQclear it.
  PGresult* exec(const char* text) {
    PGresult* r = PQexec(c, text);
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw exec: ") + PQerrorMessage(c));
    return r;
  }
  void prepare(const char* name, const char* text) { PQclear(check(PQprepare(c, name, text, 0, nullptr))); }
  // Passes a good result through, still owned by the caller, and dies on any other status.
  PGresult* check(PGresult* r) {
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw: ") + PQerrorMessage(c));
    return r;
  }
};

// Reads every cell as the driver layer would: the row count is the result.
long touch_rows(PGresult* r) {
  // PQgetvalue gives pointers into the result, so this counts the access to each cell but no
  // conversion of its text.
  long rows = PQntuples(r);
  for (int i = 0; i < rows; ++i)
    for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, i, k);
  return rows;
}

// The clock starts once the connection is open and the statement prepared, so the figure holds
// executions alone, plus the making of the id text.
double raw_pg_select(const std::string& url, int n) {
  Pg pg(url);
  pg.prepare("sel", "SELECT id, name FROM bench_raw WHERE id = $1");
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Cycles through the seeded ids: 0 gives 1, 999 gives 1000, and 1000 gives 1 again. Each
    // lookup therefore finds exactly one row, as checked below.
    std::string id = std::to_string(i % 1000 + 1);
    // The array holds a bare pointer into id, so the string has to outlive the execute call.
    const char* v[] = {id.c_str()};
    PGresult* r = pg.check(PQexecPrepared(pg.c, "sel", 1, v, nullptr, nullptr, 0));
    if (touch_rows(r) != 1) die("raw select: no row");
    PQclear(r);
  }
  return per_second(n, start);
}

// Inserts the ids from base up to base + n - 1. They must be unused, because id is the primary key
// and a duplicate makes check die.
double raw_pg_insert(const std::string& url, int n, int base) {
  Pg pg(url);
  pg.prepare("ins", "INSERT INTO bench_raw_ins (id, name) VALUES ($1, $2)");
  auto start = Clock::now();
  for (int i = base; i < base + n; ++i) {
    std::string id = std::to_string(i), name = fmt::format("name {}", i);
    const char* v[] = {id.c_str(), name.c_str()};
    PQclear(pg.check(PQexecPrepared(pg.c, "ins", 2, v, nullptr, nullptr, 0)));
  }
  return per_second(n, start);
}

double raw_pg_stream(const std::string& url, long rows) {
  Pg pg(url);
  auto start = Clock::now();
  // A cursor declared without WITH HOLD lives only inside a transaction, so BEGIN has to come
  // first and COMMIT after the last fetch.
  PQclear(pg.exec("BEGIN"));
  PQclear(pg.exec("DECLARE c NO SCROLL CURSOR FOR SELECT id, name FROM bench_raw_stream"));
  long seen = 0;
  const std::string fetch = fmt::format("FETCH FORWARD {} FROM c", kBatch);
  for (;;) {
    PGresult* r = pg.exec(fetch.c_str());
    long got = touch_rows(r);
    PQclear(r);
    seen += got;
    // A short batch means the cursor is used up. 2500 rows come as 1000, 1000 and 500; 1,000,000
    // rows take 1000 full fetches and one empty one.
    if (got < kBatch) break;
  }
  PQclear(pg.exec("CLOSE c"));
  PQclear(pg.exec("COMMIT"));
  // Compared after the loop, so that a wrong table or a lost batch cannot pass as a fast run.
  if (seen != rows) die("raw stream: wrong row count");
  return per_second(rows, start);
}

// ---- raw SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("raw sqlite open");
    // The pool in main keeps its own connection to the same file open, so a lock may be met;
    // SQLite then retries for up to 5 seconds before it reports busy.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Lite() { sqlite3_close_v2(db); }
  // The caller owns the statement and finalizes it before the Lite goes out of scope.
  sqlite3_stmt* prepare(const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
};

// Runs a bound statement to its end and leaves it ready for the next binding. It serves inserts as
// well: these reach SQLITE_DONE on the first step, so the column reads are skipped and 0 comes
// back.
long step_all(sqlite3* db, sqlite3_stmt* st) {
  long rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    (void)sqlite3_column_int64(st, 0);
    (void)sqlite3_column_text(st, 1);
  }
  // The loop ends on errors as well as on the end of the rows; only SQLITE_DONE means that all
  // were read.
  if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
  sqlite3_reset(st);
  return rows;
}

double raw_sqlite_select(const std::string& path, int n) {
  Lite lite(path);
  sqlite3_stmt* st = lite.prepare("SELECT id, name FROM bench_raw WHERE id = ?");
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // The same cycle of ids 1 to 1000 as in the PostgreSQL loop. Binding again is allowed because
    // step_all has reset the statement.
    sqlite3_bind_int64(st, 1, i % 1000 + 1);
    if (step_all(lite.db, st) != 1) die("raw select: no row");
  }
  sqlite3_finalize(st);
  return per_second(n, start);
}

double raw_sqlite_insert(const std::string& path, int n, int base) {
  Lite lite(path);
  sqlite3_stmt* st = lite.prepare("INSERT INTO bench_raw_ins (id, name) VALUES (?, ?)");
  auto start = Clock::now();
  // No transaction is opened around the loop, so SQLite commits each insert by itself, and that
  // cost is part of the figure.
  for (int i = base; i < base + n; ++i) {
    std::string name = fmt::format("name {}", i);
    sqlite3_bind_int64(st, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text. The statement keeps its binding past this pass,
    // while name is destroyed at the end of it.
    sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    step_all(lite.db, st);
  }
  sqlite3_finalize(st);
  return per_second(n, start);
}

// The statements the framework's stream sends on SQLite, which has no cursor: the first
// batch, then each next one past the last key seen, each prepared once.
double raw_sqlite_stream(const std::string& path, long rows) {
  Lite lite(path);
  const std::string from = "SELECT * FROM (SELECT id, name FROM bench_raw_stream) AS _vr_stream_chunk";
  // The formatted text lasts only to the end of this line, which is enough: a statement prepared
  // with prepare_v2 keeps its own copy.
  sqlite3_stmt* first = lite.prepare(fmt::format("{} ORDER BY id LIMIT {}", from, kBatch).c_str());
  sqlite3_stmt* next = lite.prepare(fmt::format("{} WHERE id > ? ORDER BY id LIMIT {}", from, kBatch).c_str());
  auto start = Clock::now();
  long seen = 0;
  sqlite3_stmt* st = first;
  for (;;) {
    long got = 0;
    // Holds the key of the latest row. ORDER BY id makes that the highest key of the batch, the
    // point where the next batch starts.
    std::int64_t last = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      last = sqlite3_column_int64(st, 0);
      (void)sqlite3_column_text(st, 1);
      ++got;
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(lite.db));
    sqlite3_reset(st);
    seen += got;
    // Tested before last is used, so an empty batch, which leaves last at 0, ends the loop and
    // cannot restart it from the beginning.
    if (got < kBatch) break;
    // From the second batch on, the keyed statement is used: after ids 1 to 1000 last is 1000, and
    // "id > 1000" gives 1001 to 2000.
    st = next;
    sqlite3_bind_int64(st, 1, last);
  }
  sqlite3_finalize(first);
  sqlite3_finalize(next);
  if (seen != rows) die("raw stream: wrong row count");
  return per_second(rows, start);
}

// ---- the framework ----

// The one-row loops run as one task on the runtime, one statement after another, as an
// application's own coroutine sends them; no thread waits for each statement.
double framework_select(const vc::RawTarget& target, int n) {
  // The lambda captures nothing and takes its inputs by value: parameters are copied into the
  // coroutine's frame, while captures would stay in the lambda object, outside that frame.
  auto loop = [](vc::RawTarget target, int n) -> verided::async::Task<double> {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto running = vc::execute_raw(target, "SELECT id, name FROM bench_raw WHERE id = ?", {Value(i % 1000 + 1)});
      auto rows = co_await std::move(running);
      if (!rows || rows->size() != 1) die(rows ? "framework select: no row" : rows.error().to_string());
    }
    co_return per_second(n, start);
  };
  return run(loop(target, n));
}

double framework_insert(const vc::RawTarget& target, int n, int base) {
  auto loop = [](vc::RawTarget target, int n, int base) -> verided::async::Task<double> {
    auto start = Clock::now();
    // The ids come from the caller's base, as in the raw insert loops, because all three sides
    // fill the same table.
    for (int i = base; i < base + n; ++i) {
      auto running = vc::execute_raw(target, "INSERT INTO bench_raw_ins (id, name) VALUES (?, ?)",
                                     {Value(i), Value(fmt::format("name {}", i))});
      auto rows = co_await std::move(running);
      if (!rows) die(rows.error().to_string());
    }
    co_return per_second(n, start);
  };
  return run(loop(target, n, base));
}

// The stream read as the Python stream reads it: each batch one table of values under keys
// it shares among its rows.
double framework_stream(const vc::RawTarget& target, long rows) {
  // Opening and closing the stream are inside the clock, as the cursor's opening and closing are
  // in the PostgreSQL loops.
  auto start = Clock::now();
  std::optional<std::string> key;
  // Without a cursor the stream pages by key and needs the name of the column to page on; on
  // PostgreSQL the key stays empty.
  if (target.dialect != Dialect::Postgres) key = "id";
  auto stream = run(vc::RowStream::open(target, "SELECT id, name FROM bench_raw_stream", {}, kBatch, key));
  if (!stream) die(stream.error().to_string());
  long seen = 0;
  for (;;) {
    auto batch = run(stream->next_table());
    if (!batch) die(batch.error().to_string());
    // Two tests on one value: a failed read has died above, while a successful read that holds no
    // table marks the end of the stream.
    if (!*batch) break;
    seen += static_cast<long>((*batch)->rows);
  }
  if (auto closed = run(stream->close()); !closed) die(closed.error().to_string());
  if (seen != rows) die(fmt::format("framework stream: {} rows of {}", seen, rows));
  return per_second(rows, start);
}

// ---- the driver layer alone, the same statements with `$n` ----

double layer_select(const sql::Pool& pool, int n) {
  // Takes the pool by value for the same reason as the framework's loop: the coroutine then keeps
  // its own handle in its frame.
  auto loop = [](sql::Pool pool, int n) -> verided::async::Task<double> {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto running = pool.fetch_all(
          sql::Query("SELECT id, name FROM bench_raw WHERE id = $1").bind(sql::Value(std::int64_t{i % 1000 + 1})));
      auto rows = co_await std::move(running);
      if (!rows || rows->size() != 1) die("layer select: no row");
    }
    co_return per_second(n, start);
  };
  return run(loop(pool, n));
}

double layer_insert(const sql::Pool& pool, int n, int base) {
  auto loop = [](sql::Pool pool, int n, int base) -> verided::async::Task<double> {
    auto start = Clock::now();
    for (int i = base; i < base + n; ++i) {
      // The same insert as the framework's, with $1 and $2 in place of the ? marks, so the gap
      // between the two figures is what the framework adds.
      auto running = pool.execute(sql::Query("INSERT INTO bench_raw_ins (id, name) VALUES ($1, $2)")
                                      .bind(sql::Value(std::int64_t{i}))
                                      .bind(fmt::format("name {}", i)));
      auto done = co_await std::move(running);
      if (!done) die(done.error().display_text());
    }
    co_return per_second(n, start);
  };
  return run(loop(pool, n, base));
}

// The stream's statements on one connection, rows left as the driver decoded them.
double layer_stream(const sql::Pool& pool, bool pg, long rows) {
  auto start = Clock::now();
  // One connection is held for the whole stream, because the transaction and its cursor belong to
  // the session that opened them.
  auto conn = run(pool.acquire());
  if (!conn) die(conn.error().display_text());
  long seen = 0;
  if (pg) {
    // The || runs its sides in order and stops at the first failure, so DECLARE is sent only once
    // BEGIN has succeeded.
    if (!run(conn->execute(sql::Query("BEGIN"))) ||
        !run(conn->execute(sql::Query("DECLARE c NO SCROLL CURSOR FOR SELECT id, name FROM bench_raw_stream"))))
      die("layer declare");
  }
  // Starting at 0 lets one keyed statement serve the first batch too, since the seeded ids begin
  // at 1. raw_sqlite_stream uses a separate first statement instead.
  std::int64_t last = 0;
  for (;;) {
    auto batch = pg ? run(conn->fetch_all(sql::Query(fmt::format("FETCH FORWARD {} FROM c", kBatch))))
                    : run(conn->fetch_all(sql::Query(fmt::format("SELECT * FROM (SELECT id, name FROM bench_raw_stream) "
                                                                 "AS s WHERE id > $1 ORDER BY id LIMIT {}",
                                                                 kBatch))
                                              .bind(sql::Value(last))));
    if (!batch) die(batch.error().display_text());
    seen += static_cast<long>(batch->size());
    // Column 0 is id. An empty batch has no last row to read, hence the test.
    if (!batch->empty()) last = batch->back().get<std::int64_t>(0).value_or(0);
    if (batch->size() < static_cast<std::size_t>(kBatch)) break;
  }
  // Only PostgreSQL has a cursor and a transaction to end; the SQLite reads opened neither.
  if (pg && (!run(conn->execute(sql::Query("CLOSE c"))) || !run(conn->execute(sql::Query("COMMIT")))))
    die("layer close");
  if (seen != rows) die("layer stream: wrong row count");
  return per_second(rows, start);
}

void must(const sql::Pool& pool, const std::string& text) {
  auto done = run(pool.execute(sql::Query(text)));
  if (!done) die(done.error().display_text());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [OPERATIONS] [STREAM_ROWS] [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 5000;
  const long stream_rows = argc > 3 ? std::atol(argv[3]) : 1000000;
  // At least one round is run, so a 0 or a word that atoi turns into 0 still gives a figure.
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const bool pg = url.rfind("postgres", 0) == 0;

  std::string schema;
  std::optional<sql::Pool> admin;
  if (pg) {
    // The process id in the name lets several runs share one database.
    schema = fmt::format("bench_vraw_{}", ::getpid());
    sql::PoolOptions one;
    one.max_connections = 1;
    auto connected = run(sql::Pool::connect(url, one));
    if (!connected) die(connected.error().display_text());
    admin.emplace(std::move(*connected));
    must(*admin, "CREATE SCHEMA " + schema);
    // Every later connection made from this URL, by the pool or by the raw loops, then finds the
    // tables by their bare names. The encoded "=" belongs to the value of options, not to the
    // URL's own query syntax.
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema);
  }
  {
    sql::PoolOptions options;
    // A single connection, as each raw loop has, so that no side gains from running statements
    // side by side.
    options.max_connections = 1;
    auto pool = run(sql::Pool::connect(url, options));
    if (!pool) die(pool.error().display_text());
    // Plain CREATE TABLE fails if the table exists, so a SQLite URL has to name a file without
    // these tables.
    must(*pool, "CREATE TABLE bench_raw (id BIGINT PRIMARY KEY, name TEXT NOT NULL)");
    must(*pool, "CREATE TABLE bench_raw_ins (id BIGINT PRIMARY KEY, name TEXT NOT NULL)");
    must(*pool, "CREATE TABLE bench_raw_stream (id BIGINT PRIMARY KEY, name TEXT NOT NULL)");
    must(*pool, pg ? "INSERT INTO bench_raw SELECT g, 'row ' || g FROM generate_series(1, 1000) g"
                   : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000) "
                     "INSERT INTO bench_raw SELECT i, 'row ' || i FROM g");
    // The text is picked at run time, so fmt::runtime is needed to get past the compile-time
    // format check. The one {} takes stream_rows, the count each stream loop later checks against.
    must(*pool, fmt::format(fmt::runtime(pg ? "INSERT INTO bench_raw_stream SELECT g, 'row ' || g FROM generate_series(1, {}) g"
                               : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < {}) "
                                 "INSERT INTO bench_raw_stream SELECT i, 'row ' || i FROM g"),
                            stream_rows));
    // Gives the PostgreSQL planner statistics on the freshly filled tables before anything is
    // timed.
    if (pg) must(*pool, "ANALYZE");
    const vc::RawTarget target{*pool, std::nullopt, pg ? Dialect::Postgres : Dialect::Sqlite, std::nullopt};
    const std::string path = pg ? std::string() : sqlite_path(url);

    // The one-row figures: each side's best round, the sides taking turns at going first.
    (void)framework_select(target, 100);
    // The order of the three functions is the order of the results: 0 is the framework, 1 the
    // layer, 2 the raw loop, as report expects them.
    const auto select = verided::bench::best_of(
        rounds, {[&] { return framework_select(target, n); }, [&] { return layer_select(*pool, n); },
                 [&] { return pg ? raw_pg_select(url, n) : raw_sqlite_select(path, n); }});
    report("select_one_row", n, select[0], select[1], select[2]);

    // Every insert loop takes ids of its own.
    int next_id = 0;
    // Returns the old value and moves next_id on by n. With n = 5000 the loops get bases 0, 5000,
    // 10000 and so on; five rounds of three sides use 75000 ids. The total, 3 * rounds * n, has to
    // fit an int.
    const auto ids = [&] { return std::exchange(next_id, next_id + n); };
    const auto insert = verided::bench::best_of(
        rounds, {[&] { return framework_insert(target, n, ids()); }, [&] { return layer_insert(*pool, n, ids()); },
                 [&] { return pg ? raw_pg_insert(url, n, ids()) : raw_sqlite_insert(path, n, ids()); }});
    report("insert", n, insert[0], insert[1], insert[2]);

    // All three sides only read bench_raw_stream, so the rounds can repeat on the same rows
    // without resetting anything.
    const auto stream = verided::bench::best_of(
        rounds, {[&] { return framework_stream(target, stream_rows); }, [&] { return layer_stream(*pool, pg, stream_rows); },
                 [&] { return pg ? raw_pg_stream(url, stream_rows) : raw_sqlite_stream(path, stream_rows); }});
    report("stream", stream_rows, stream[0], stream[1], stream[2]);
    run(pool->close());
  }
  // The admin pool is set only for PostgreSQL. It outlives the measuring pool, so the schema is
  // dropped after that pool has been closed.
  if (admin) {
    must(*admin, "DROP SCHEMA " + schema + " CASCADE");
    run(admin->close());
  }
  return 0;
}
