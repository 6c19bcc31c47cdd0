// Checkpoint writes and task claims per second through the durable stores, each against a
// raw loop in the same run that sends the same statements straight through libpq or the
// SQLite C API with a statement prepared once. Prints one line per figure:
//   "<figure> <operations> <store per second> <raw per second>"
// Usage: bench_durable URL [OPERATIONS] [nosync]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end; a SQLite URL
// ("sqlite://PATH?mode=rwc") names a file that is created. On SQLite the local-file
// checkpoint store is measured as well, on a file of its own next to PATH.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "async/runtime.hpp"
#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/postgres_infra.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "infra/sql/sqlite_checkpoint_store.hpp"
#include "core/time.hpp"
#include "infra/stores/workflow_checkpoint.hpp"

namespace core = verided::core;
namespace async = verided::async;
namespace infra = verided::infra;
namespace sql = verided::sql;
using Clock = std::chrono::steady_clock;

namespace {

using verided::bench::run;
using verided::bench::runtime;
using verided::bench::die;

// Reads the clock when called, so callers take the rate before finalizing statements or closing
// anything.
double per_second(int n, Clock::time_point start) {
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// A checkpoint of a run halfway through a small workflow, as the engine writes them.
infra::WorkflowCheckpoint sample_checkpoint() {
  // Gives both sides the same payload: four completed nodes with the values 0, 7, 14 and 21, two
  // pending ones and one workflow input.
  auto cp = infra::WorkflowCheckpoint::create("bench-run", "0123456789abcdef");
  for (int i = 0; i < 4; ++i) {
    cp.completed_nodes[fmt::format("node_{}", i)] =
        core::ValueMap{{"value", core::Value(std::int64_t{i * 7})}, {"text", core::Value("result of a step")}};
  }
  cp.pending_node_ids = {"node_4", "node_5"};
  cp.workflow_inputs = core::ValueMap{{"order_id", core::Value("A-1001")}};
  cp.current_level = 2;
  return cp;
}

// Both databases accept this text. SQLite treats $1 to $8 as named parameters numbered by first
// appearance, so binding by position works as long as they appear in order. created_at is missing
// from the update list, so an existing row keeps its first value.
constexpr const char* kCheckpointInsert =
    "INSERT INTO _verided_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, is_complete, "
    "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT(checkpoint_id) DO UPDATE SET data = "
    "excluded.data, current_level = excluded.current_level, is_complete = excluded.is_complete, updated_at = "
    "excluded.updated_at";

constexpr const char* kLocalInsert =
    "INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at)\nVALUES (?1, ?2, ?3, ?4)";

// task_id must stay first: the raw PostgreSQL loop reads the claimed id from column 0 of the
// returned row.
constexpr const char* kTaskColumns =
    "task_id, workflow_hash, inputs, priority, metadata, queue_name, status, worker_id, run_id, error, "
    "submitted_at, claimed_at, finished_at, visibility_timeout, attempt, retry_policy_json, time_limit_secs, "
    "soft_time_limit_secs";

// ---- raw PostgreSQL ----

struct Pg {
  // Owns the connection and closes it in the destructor. An instance must not be used by two
  // threads at once, as libpq does not allow that on one connection.
  PGconn* c = nullptr;
  explicit Pg(const std::string& url) : c(PQconnectdb(url.c_str())) {
    // PQconnectdb hands back an object even when connecting fails, so the status has to be asked
    // for, and the message is read from that same object.
    if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
  }
  ~Pg() { PQfinish(c); }
  void prepare(const char* name, const std::string& text) {
    // Passing no parameter types leaves the server to infer them from the statement, which is why
    // every value can be sent as text.
    PGresult* r = PQprepare(c, name, text.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) die(std::string("raw prepare: ") + PQerrorMessage(c));
    PQclear(r);
  }
  // Runs a prepared statement; the number of rows it returned or changed.
  int exec(const char* name, const std::vector<std::string>& params) {
    // These pointers borrow from params, which outlives the blocking call below. The null length
    // and format arrays mean terminated text.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecPrepared(c, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) die(std::string("raw exec: ") + PQerrorMessage(c));
    // Statements that return rows are counted by their rows. For the others libpq gives the
    // changed count as text, so "1" becomes 1 and an empty string 0.
    int n = status == PGRES_TUPLES_OK ? PQntuples(r) : std::atoi(PQcmdTuples(r));
    PQclear(r);
    return n;
  }
};

// ---- raw SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      die("raw sqlite open failed");
    }
    // Other connections to the same file are open during the run, so a locked database is retried
    // for up to 5,000 ms before the step fails as busy.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Lite() { sqlite3_close_v2(db); }
  sqlite3_stmt* prepare(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
  // Binds texts, steps to the end and resets; the rows returned, or the rows changed.
  int exec(sqlite3_stmt* st, const std::vector<std::string>& params, std::string* first_column = nullptr) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it copy the text, so
      // the caller's temporaries need not outlive the bind.
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                        SQLITE_TRANSIENT);
    }
    int rows = 0, rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (rows == 0 && first_column) {
        first_column->assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      // The store reads every column of the rows it asks for; so does the raw loop.
      for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_text(st, c);
      ++rows;
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    // A statement must be reset before its next bind and step; reuse without preparing again is
    // what the raw loops depend on.
    sqlite3_reset(st);
    // A column count above zero marks a statement that yields rows. sqlite3_changes would be wrong
    // for it, because a SELECT leaves the count of the previous write in place.
    return sqlite3_column_count(st) > 0 ? rows : sqlite3_changes(db);
  }
};

std::string sqlite_path(const std::string& url) {
  std::string path = url.substr(url.find(':') + 1);
  while (path.rfind("//", 0) == 0) path = path.substr(2);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

// ---- checkpoint writes ----

double store_checkpoint_writes(infra::CheckpointStore& store, int n, const char* prefix) {
  infra::WorkflowCheckpoint cp = sample_checkpoint();
  // The coroutine reads its captures through the lambda object, so the lambda is a named local
  // that lives until run returns. A temporary could be gone before the body resumes.
  auto loop = [&]() -> async::Task<void> {
    for (int i = 0; i < n; ++i) {
      // A new id per write makes every save an insert and not an update of the same row; seven
      // digits keep the ids equally long.
      cp.checkpoint_id = fmt::format("{}{:07}", prefix, i);
      auto saved = co_await store.save(cp);
      if (!saved) die("save: " + saved.error().message());
    }
  };
  const auto start = Clock::now();
  run(loop());
  return per_second(n, start);
}

// Sets the number of threads, the step of their index loops, the raw connections and the size of
// the shared pool, which must stay equal for a fair comparison.
constexpr int kWriters = 8;

// kWriters runs writing checkpoints at once over one pool, as the engine's concurrent runs do.
double store_concurrent_checkpoint_writes(infra::CheckpointStore& store, int n) {
  const auto start = Clock::now();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs.
    // Everything else is by reference, which the joins below make valid.
    writers.emplace_back([&, w] {
      // Each thread changes the checkpoint's id before saving, so each needs a copy of its own.
      infra::WorkflowCheckpoint cp = sample_checkpoint();
      auto loop = [&]() -> async::Task<void> {
        // Writers take every eighth index from their own start: writer 2 saves 2, 10, 18 and so
        // on. No id is written twice and the total is exactly n.
        for (int i = w; i < n; i += kWriters) {
          cp.checkpoint_id = fmt::format("par{:07}", i);
          auto saved = co_await store.save(cp);
          if (!saved) die("save: " + saved.error().message());
        }
      };
      run(loop());
    });
  }
  for (auto& t : writers) t.join();
  return per_second(n, start);
}

// The order must match $1 to $8 in the insert. "0" marks the run as incomplete, and the update
// time is taken anew per write while the creation time comes from the sample.
std::vector<std::string> checkpoint_params(const infra::WorkflowCheckpoint& cp, const std::string& json,
                                           const std::string& id) {
  const std::string now = core::utc_now_rfc3339();
  return {id, cp.run_id, cp.workflow_hash, json, std::to_string(cp.current_level), "0", cp.created_at, now};
}

double raw_pg_checkpoint_writes(const std::string& url, int n) {
  Pg pg(url);
  pg.prepare("cp", kCheckpointInsert);
  const infra::WorkflowCheckpoint cp = sample_checkpoint();
  // The checkpoint is encoded once, before the clock starts, so the raw rate covers building
  // parameters and running the statement but not serialising.
  const std::string json = infra::encode_checkpoint(cp);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) pg.exec("cp", checkpoint_params(cp, json, fmt::format("raw{:07}", i)));
  return per_second(n, start);
}

double raw_pg_concurrent_checkpoint_writes(const std::string& url, int n) {
  // One connection per writer, all opened and prepared before the clock starts, so connecting is
  // left out of the rate.
  std::vector<std::unique_ptr<Pg>> conns;
  for (int w = 0; w < kWriters; ++w) {
    conns.push_back(std::make_unique<Pg>(url));
    conns.back()->prepare("cp", kCheckpointInsert);
  }
  const infra::WorkflowCheckpoint cp = sample_checkpoint();
  const std::string json = infra::encode_checkpoint(cp);
  const auto start = Clock::now();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // The same index split as on the store side. The checkpoint and its JSON are shared between
      // the threads, which only read them.
      for (int i = w; i < n; i += kWriters) conns[w]->exec("cp", checkpoint_params(cp, json, fmt::format("raw{:07}", i)));
    });
  }
  for (auto& t : writers) t.join();
  return per_second(n, start);
}

double raw_sqlite_checkpoint_writes(const std::string& path, int n) {
  Lite lite(path);
  sqlite3_stmt* st = lite.prepare(kCheckpointInsert);
  const infra::WorkflowCheckpoint cp = sample_checkpoint();
  const std::string json = infra::encode_checkpoint(cp);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) lite.exec(st, checkpoint_params(cp, json, fmt::format("raw{:07}", i)));
  const double rate = per_second(n, start);
  sqlite3_finalize(st);
  return rate;
}

double raw_local_checkpoint_writes(const std::string& path, int n) {
  Lite lite(path);
  // Puts the raw connection in write-ahead-log mode, so its commits work the way the local store's
  // do.
  sqlite3_exec(lite.db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = lite.prepare(kLocalInsert);
  const infra::WorkflowCheckpoint cp = sample_checkpoint();
  const std::string json = infra::encode_checkpoint(cp);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string id = fmt::format("raw{:07}", i);
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, cp.run_id.data(), static_cast<int>(cp.run_id.size()), SQLITE_TRANSIENT);
    // The JSON is bound as a blob, which Lite::exec cannot do because it binds only text. That is
    // why the loop is written out here.
    sqlite3_bind_blob(st, 3, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, cp.created_at.data(), static_cast<int>(cp.created_at.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(lite.db));
    sqlite3_reset(st);
  }
  const double rate = per_second(n, start);
  sqlite3_finalize(st);
  return rate;
}

// ---- task claims ----

void submit_tasks(infra::SqlxTaskQueue& queue, int n, const char* prefix) {
  auto loop = [&]() -> async::Task<void> {
    for (int i = 0; i < n; ++i) {
      infra::WorkflowTask t;
      t.task_id = fmt::format("{}{:07}", prefix, i);
      t.workflow_hash = "h";
      // Claims go by priority before submission time, so they do not simply follow insertion: with
      // n = 10 the priority-0 tasks 0 and 5 come first, then 1 and 6.
      t.priority = i % 5;
      auto submitted = co_await queue.submit(t);
      if (!submitted) die("submit: " + submitted.error().message());
    }
  };
  run(loop());
}

// One worker claims and completes every task.
double store_claims(infra::SqlxTaskQueue& queue, int n) {
  int claimed = 0;
  auto loop = [&]() -> async::Task<void> {
    for (;;) {
      auto t = co_await queue.claim(queue.worker_id());
      if (!t) die("claim: " + t.error().message());
      // A successful claim may still hold no task. That means nothing is left to claim and is the
      // loop's only normal way out.
      if (!*t) break;
      auto done = co_await queue.complete((*t)->task_id, "r");
      if (!done) die("complete: " + done.error().message());
      ++claimed;
    }
  };
  const auto start = Clock::now();
  run(loop());
  // The rate is computed from n, so it means something only if exactly n tasks were claimed; any
  // other count ends the run.
  if (claimed != n) die(fmt::format("store claimed {} of {}", claimed, n));
  return per_second(n, start);
}

// One statement picks, marks and returns a task. The inner SELECT locks its row, and SKIP LOCKED
// passes over rows another transaction holds instead of waiting for them. $2 serves both as the
// claim time and as the cutoff for visible_after.
std::string pg_claim_text() {
  return fmt::format(
      "UPDATE _verided_tasks SET status = 'running', worker_id = $1, claimed_at = $2, visibility_timeout = $3 "
      "WHERE task_id = (\n    SELECT task_id FROM _verided_tasks\n    WHERE status = 'pending'\n"
      "    AND (visible_after IS NULL OR visible_after <= $2)\n    ORDER BY priority ASC, submitted_at ASC\n"
      "    LIMIT 1\n    FOR UPDATE SKIP LOCKED\n)\nRETURNING {}",
      kTaskColumns);
}

// The status and worker conditions let a worker finish only a task it is running itself. Any other
// case changes no row, which the caller sees as a count other than 1.
constexpr const char* kPgComplete =
    "UPDATE _verided_tasks SET status = 'completed', run_id = $1, finished_at = $2, visibility_timeout = NULL WHERE "
    "task_id = $3 AND status = 'running' AND worker_id = $4";

double raw_pg_claims(const std::string& url, int n) {
  Pg pg(url);
  pg.prepare("claim", pg_claim_text());
  pg.prepare("complete", kPgComplete);
  int claimed = 0;
  const auto start = Clock::now();
  for (;;) {
    const std::string now = core::utc_now_rfc3339();
    std::vector<const char*> values;
    const std::string deadline = core::utc_now_rfc3339();
    std::vector<std::string> params = {"raw", now, deadline};
    for (const auto& p : params) values.push_back(p.c_str());
    // Called directly because Pg::exec returns only a count and clears the result, while the
    // claimed id is needed here.
    PGresult* r = PQexecPrepared(pg.c, "claim", 3, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) die(std::string("raw claim: ") + PQerrorMessage(pg.c));
    if (PQntuples(r) == 0) {
      PQclear(r);
      break;
    }
    // Copied into a string because PQclear frees the memory that PQgetvalue points into.
    std::string id = PQgetvalue(r, 0, 0);
    PQclear(r);
    if (pg.exec("complete", {"r", core::utc_now_rfc3339(), id, "raw"}) != 1) die("raw complete changed nothing");
    ++claimed;
  }
  if (claimed != n) die(fmt::format("raw claimed {} of {}", claimed, n));
  return per_second(n, start);
}

double raw_sqlite_claims(const std::string& path, int n) {
  Lite lite(path);
  // On SQLite the claim is split into steps: find a candidate, mark it, read the full row, then
  // complete it.
  sqlite3_stmt* select = lite.prepare(
      "SELECT task_id FROM _verided_tasks WHERE status = 'pending' AND (visible_after IS NULL OR visible_after <= ?) "
      "ORDER BY priority ASC, submitted_at ASC LIMIT 1");
  // The pending condition makes this a compare-and-set: if the task had been taken since the
  // SELECT, no row would change.
  sqlite3_stmt* cas = lite.prepare(
      "UPDATE _verided_tasks SET status = 'running', worker_id = ?, claimed_at = ?, visibility_timeout = ? WHERE "
      "task_id = ? AND status = 'pending'");
  // Reads the full column list, which the PostgreSQL claim gets back from its RETURNING clause.
  sqlite3_stmt* fetch = lite.prepare(fmt::format("SELECT {} FROM _verided_tasks WHERE task_id = ?", kTaskColumns));
  sqlite3_stmt* complete = lite.prepare(
      "UPDATE _verided_tasks SET status = 'completed', run_id = ?, finished_at = ?, visibility_timeout = NULL WHERE "
      "task_id = ? AND status = 'running' AND worker_id = ?");
  int claimed = 0;
  const auto start = Clock::now();
  for (;;) {
    const std::string now = core::utc_now_rfc3339();
    std::string id;
    // No row means no pending task is left, so the loop ends; otherwise id now holds the candidate
    // from column 0.
    if (lite.exec(select, {now}, &id) == 0) break;
    if (lite.exec(cas, {"raw", now, now, id}) != 1) die("raw cas changed nothing");
    lite.exec(fetch, {id});
    if (lite.exec(complete, {"r", core::utc_now_rfc3339(), id, "raw"}) != 1) die("raw complete changed nothing");
    ++claimed;
  }
  const double rate = per_second(n, start);
  for (auto* st : {select, cas, fetch, complete}) sqlite3_finalize(st);
  if (claimed != n) die(fmt::format("raw claimed {} of {}", claimed, n));
  return rate;
}

void report(const char* figure, int n, double store, double raw) {
  // The store's rate comes before the raw one, and the flush lets a reader on a pipe see each
  // figure as soon as its phase ends.
  std::printf("%s %d %.1f %.1f\n", figure, n, store, raw);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [OPERATIONS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 2000;
  const bool pg = url.rfind("postgres", 0) == 0;

  std::string schema;
  std::optional<sql::Pool> admin;
  if (pg) {
    // The process id in the name keeps runs that overlap on one server out of each other's tables.
    schema = fmt::format("bench_durable_{}", ::getpid());
    sql::PoolOptions one;
    one.max_connections = 1;
    auto connected = run(sql::Pool::connect(url, one));
    if (!connected) die(connected.error().display_text());
    admin.emplace(std::move(*connected));
    if (!run(admin->execute(sql::Query("CREATE SCHEMA " + schema)))) die("create schema failed");
    // With a third argument "nosync" commits do not wait for the WAL flush (both sides), which
    // leaves the driver's own cost in the figures instead of the disk's.
    const bool nosync = argc > 3 && std::string(argv[3]) == "nosync";
    // From here on each connection made with url, raw or pooled, starts in the new schema, so
    // unqualified table names resolve there. The inner "=" and space are percent-encoded because
    // they sit inside a URL value: "?options=-csearch_path%3Dbench_durable_42". An existing query
    // is extended with "&".
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema) +
           (nosync ? "%20-csynchronous_commit%3Doff" : "");
  }
  {
    sql::PoolOptions options;
    // One connection, to match the single connection of the raw loops.
    options.max_connections = 1;
    auto pool = run(sql::Pool::connect(url, options));
    if (!pool) die(pool.error().display_text());
    // Has to come before the first phase, because the raw loops write to these tables without
    // creating them.
    if (auto made = run(infra::postgres_infra::ensure_schema(*pool)); !made) die(made.error());

    // Each phase starts from an empty table, so neither inherits the other's rows.
    auto empty = [&](const char* table) {
      // SQLite has no TRUNCATE statement, so there the rows are deleted.
      auto done = run(pool->execute(sql::Query(std::string(pg ? "TRUNCATE " : "DELETE FROM ") + table)));
      if (!done) die(done.error().display_text());
    };

    // Checkpoint writes: the same upsert raw, then through the SQL checkpoint store.
    empty("_verided_checkpoints");
    const double raw_rate = pg ? raw_pg_checkpoint_writes(url, n) : raw_sqlite_checkpoint_writes(sqlite_path(url), n);
    empty("_verided_checkpoints");
    infra::PostgresCheckpointStore store(*pool);
    const double store_rate = store_checkpoint_writes(store, n, "cp");
    report("checkpoint_writes", n, store_rate, raw_rate);
    if (pg) {
      empty("_verided_checkpoints");
      const double raw_par = raw_pg_concurrent_checkpoint_writes(url, n);
      empty("_verided_checkpoints");
      sql::PoolOptions eight;
      // As many connections as writers, so no writer has to wait for another's connection, just as
      // on the raw side.
      eight.max_connections = kWriters;
      auto wide = run(sql::Pool::connect(url, eight));
      if (!wide) die(wide.error().display_text());
      infra::PostgresCheckpointStore shared(*wide);
      report("checkpoint_writes_8_writers", n, store_concurrent_checkpoint_writes(shared, n), raw_par);
      run(wide->close());
    }

    // Task claims by one worker: the queue's statements raw, then the SQL task queue.
    infra::SqlxTaskQueue queue(*pool, "store");
    // Must run before the table is emptied and before the raw loop uses it.
    if (auto made = run(queue.ensure_schema()); !made) die(made.error().message());
    empty("_verided_tasks");
    // Both sides get tasks from the same submit path with the same priorities, and submitting
    // stays outside the timed loops.
    submit_tasks(queue, n, "r");
    const double raw_claims = pg ? raw_pg_claims(url, n) : raw_sqlite_claims(sqlite_path(url), n);
    empty("_verided_tasks");
    submit_tasks(queue, n, "s");
    const double claims = store_claims(queue, n);
    report("task_claims", n, claims, raw_claims);
    run(pool->close());
  }
  if (!pg) {
    // The local-file level's own checkpoint store, in write-ahead-log mode.
    const std::string local = sqlite_path(url) + ".local";
    auto opened = infra::SqliteCheckpointStore::open(local);
    if (!opened) die(opened.error().message());
    const double store_rate = store_checkpoint_writes(**opened, n, "cp");
    // Gives up the store before the raw loop opens the same file. The raw side still needs the
    // table the store left there, and its "raw" ids do not replace the "cp" rows.
    opened->reset();
    report("local_file_checkpoint_writes", n, store_rate, raw_local_checkpoint_writes(local, n));
  }
  if (admin) {
    (void)run(admin->execute(sql::Query("DROP SCHEMA " + schema + " CASCADE")));
    // The admin connection closes last: it was opened on the original URL and is still needed to
    // drop the schema after the benchmark's own pools are closed.
    run(admin->close());
  }
  return 0;
}
