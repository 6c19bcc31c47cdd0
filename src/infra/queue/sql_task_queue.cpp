#include "infra/queue/sql_task_queue.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <type_traits>

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "core/json/record.hpp"
#include "core/json/stored_value.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

constexpr std::string_view kTarget = "verided_core::task_queue";
namespace obs = observability;
using Error = TaskQueueError;

constexpr const char* kTaskColumns =
    "task_id, workflow_hash, inputs, priority, metadata, queue_name, status, worker_id, run_id, error, "
    "submitted_at, claimed_at, finished_at, visibility_timeout, attempt, retry_policy_json, time_limit_secs, "
    "soft_time_limit_secs";

constexpr const char* kCreateTasks =
    "CREATE TABLE IF NOT EXISTS _verided_tasks (\n"
    "    task_id TEXT PRIMARY KEY,\n"
    "    workflow_hash TEXT NOT NULL,\n"
    "    inputs TEXT NOT NULL DEFAULT '{}',\n"
    "    priority INTEGER NOT NULL DEFAULT 0,\n"
    "    metadata TEXT NOT NULL DEFAULT '{}',\n"
    "    queue_name TEXT NOT NULL DEFAULT 'default',\n"
    "    status TEXT NOT NULL DEFAULT 'pending',\n"
    "    worker_id TEXT,\n"
    "    run_id TEXT,\n"
    "    error TEXT,\n"
    "    submitted_at TEXT NOT NULL,\n"
    "    claimed_at TEXT,\n"
    "    finished_at TEXT,\n"
    "    visibility_timeout TEXT,\n"
    "    attempt INTEGER NOT NULL DEFAULT 1,\n"
    "    retry_policy_json TEXT,\n"
    "    visible_after TEXT,\n"
    "    time_limit_secs INTEGER,\n"
    "    soft_time_limit_secs INTEGER\n"
    ")";

constexpr const char* kCreateWorkers =
    "CREATE TABLE IF NOT EXISTS _verided_workers (\n"
    "    worker_id TEXT PRIMARY KEY,\n"
    "    hostname TEXT NOT NULL,\n"
    "    pid INTEGER NOT NULL,\n"
    "    started_at TEXT NOT NULL,\n"
    "    last_heartbeat TEXT NOT NULL,\n"
    "    status TEXT NOT NULL DEFAULT 'active',\n"
    "    task_count INTEGER NOT NULL DEFAULT 0,\n"
    "    metadata TEXT NOT NULL DEFAULT '{}'\n"
    ")";

struct ColumnMigration {
  const char* definition;
  const char* step;
};
constexpr ColumnMigration kColumnMigrations[] = {
    {"queue_name TEXT NOT NULL DEFAULT 'default'", "add_queue_name_column"},
    {"attempt INTEGER NOT NULL DEFAULT 1", "add_attempt_column"},
    {"retry_policy_json TEXT", "add_retry_policy_column"},
    {"visible_after TEXT", "add_visible_after_column"},
    {"time_limit_secs INTEGER", "add_time_limit_column"},
    {"soft_time_limit_secs INTEGER", "add_soft_time_limit_column"},
};

struct IndexStatement {
  const char* sql;
  const char* step;
};
constexpr IndexStatement kTaskIndexes[] = {
    {"CREATE INDEX IF NOT EXISTS idx_verided_tasks_status ON _verided_tasks(status)", "create_tasks_status_index"},
    {"CREATE INDEX IF NOT EXISTS idx_verided_tasks_priority ON _verided_tasks(priority)",
     "create_tasks_priority_index"},
    {"CREATE INDEX IF NOT EXISTS idx_verided_tasks_status_queue ON _verided_tasks(status, queue_name)",
     "create_tasks_status_queue_index"},
    // A second unique index over the id, on an expression so that it is a b-tree of its own:
    // a submit is refused when either index holds the id, so one damaged key index can no
    // longer let a second task of an id in (which every keyed read would then have to choose
    // between). A file whose table already holds an id twice keeps working without it.
    {"CREATE UNIQUE INDEX IF NOT EXISTS idx_verided_tasks_id_witness ON _verided_tasks((task_id || ''))",
     "create_tasks_id_witness_index"},
};

Error backend(std::string_view step, const sql::SqlError& e) {
  std::string text = task_queue::classify_backend_error(step, e);
  // A damaged table is the caller's to hear of in full: it names no value of the task's.
  if (is_damaged_table(e)) text += ": " + e.detail_text();
  // So is SQLite's own finding (SQLITE_CORRUPT): a write that would have to change an index
  // entry the index does not hold is refused so.
  const auto* info = e.database_info();
  if (info && info->backend == sql::Backend::Sqlite && (info->number & 0xff) == 11)
    text += ": the database file is damaged (" + info->message + "); rebuild its indexes (REINDEX)";
  return Error::backend(std::move(text));
}

constexpr std::string_view kTasks = "_verided_tasks";
constexpr KeyLookup kTaskState{"status, worker_id, attempt, retry_policy_json", kTasks, "task_id", kTarget};
constexpr KeyLookup kTaskRow{kTaskColumns, kTasks, "task_id", kTarget};

// Workers sharing one SQLite file take its write lock in turns, and SQLite's busy handler
// is no queue: a connection that has slept through its busy time-out behind a stream of
// short transactions gives up although the file is in use, not unavailable. Such a
// statement is run again (it was undone whole) until this long has passed since the first try.
constexpr auto kLockPatience = std::chrono::seconds(120);

// SQLITE_BUSY or SQLITE_LOCKED (in the low byte of the extended result code): another
// connection held the lock for the whole busy time-out.
bool lock_conflict(const sql::SqlError& e) {
  const auto* info = e.database_info();
  if (!info || info->backend != sql::Backend::Sqlite) return false;
  const auto primary = info->number & 0xff;
  return primary == 5 || primary == 6;
}

// A failed step of a transaction: its name and the driver's error.
struct StepFailure {
  std::string_view step;
  sql::SqlError error;
};

bool lock_conflict(const StepFailure& failure) { return lock_conflict(failure.error); }

// Awaits call() again while it fails on a lock conflict, within kLockPatience of the
// first try.
template <class Call>
std::invoke_result_t<Call&> until_unlocked(const MonotonicClock& clock, Call call) {
  const auto give_up_at = clock() + kLockPatience;
  for (;;) {
    auto attempt = call();
    auto result = co_await std::move(attempt);
    if (result || !lock_conflict(result.error()) || clock() >= give_up_at) co_return result;
  }
}

// The names a transaction's own steps are reported under.
struct TransactionSteps {
  std::string_view acquire, begin, commit;
};

// One try of a transaction on one connection: `begin`, then body(connection), then COMMIT.
// A failed body is rolled back on the same connection; a failed COMMIT may leave the
// transaction open, so that connection is not reused.
template <class T, class Body>
async::Task<Result<T, StepFailure>> transaction_once(const sql::Pool& pool, std::string_view begin,
                                                     TransactionSteps steps, Body& body) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return unexpected(StepFailure{steps.acquire, conn.error()});
  if (auto r = co_await conn->execute(sql::Query(std::string(begin))); !r) {
    co_return unexpected(StepFailure{steps.begin, r.error()});
  }
  auto done = co_await body(*conn);
  if (!done) {
    (void)co_await conn->execute(sql::Query("ROLLBACK"));
    co_return unexpected(std::move(done.error()));
  }
  if (auto r = co_await conn->execute(sql::Query("COMMIT")); !r) {
    conn->close_on_release();
    co_return unexpected(StepFailure{steps.commit, r.error()});
  }
  co_return std::move(*done);
}

// A write transaction. On SQLite it begins IMMEDIATE: the write lock is taken (through the
// busy handler) before the first read, so what the body reads stays true until it commits,
// and no reader ever has to upgrade its lock against another writer. A lock conflict at any
// step runs the whole transaction again, within kLockPatience of the first try.
template <class T, class Body>
async::Task<Result<T, StepFailure>> write_transaction(const sql::Pool& pool, bool is_postgres,
                                                      const MonotonicClock& clock, TransactionSteps steps,
                                                      Body body) {
  const std::string_view begin = is_postgres ? "BEGIN" : "BEGIN IMMEDIATE";
  co_return co_await until_unlocked(clock, [&] { return transaction_once<T>(pool, begin, steps, body); });
}

std::string placeholders(std::size_t count, std::size_t first, bool dollar) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += dollar ? fmt::format("${}", first + i) : std::string("?");
  }
  return out;
}

std::string metadata_json(const std::map<std::string, std::string>& metadata) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : metadata) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, k);
    out += ':';
    core::json::write_string(out, v);
  }
  out += '}';
  return out;
}

Result<std::map<std::string, std::string>, core::json::Error> metadata_from_json(std::string_view text) {
  core::json::Reader r(text);
  core::json::Json doc;
  std::map<std::string, std::string> out;
  const int c = r.peek();
  if (c < 0) {
    r.fail_peek(core::json::msg::kEofValue);
    return unexpected(r.take_error());
  }
  if (c != '{') {
    r.invalid_type("a map");
    return unexpected(r.take_error());
  }
  r.bump();
  bool first = true;
  bool more;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return unexpected(r.take_error());
    if (!more) break;
    std::string k(key);
    std::string v;
    if (!r.map_colon() || !core::json::read_field(r, v)) return unexpected(r.take_error());
    out.insert_or_assign(std::move(k), std::move(v));
  }
  r.bump();
  if (!r.finish()) return unexpected(r.take_error());
  return out;
}

std::int32_t clamp_limit(std::uint32_t v) { return v > 2147483647u ? 2147483647 : static_cast<std::int32_t>(v); }

std::optional<std::uint32_t> limit_from_column(std::optional<std::int32_t> v) {
  if (!v || *v <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

struct RawTaskRow {
  std::string task_id, workflow_hash, inputs, metadata, queue_name, status, submitted_at;
  std::optional<std::string> worker_id, run_id, error, claimed_at, finished_at, retry_policy_json;
  std::int32_t priority = 0, attempt = 1;
  std::optional<std::int32_t> time_limit_secs, soft_time_limit_secs;
};

Result<RawTaskRow, sql::SqlError> read_raw(const sql::Row& row) {
  RawTaskRow raw;
#define VERIDED_READ(field, type)                          \
  {                                                        \
    auto v = row.get<type>(#field);                        \
    if (!v) return unexpected(std::move(v.error()));       \
    raw.field = std::move(*v);                             \
  }
  VERIDED_READ(task_id, std::string)
  VERIDED_READ(workflow_hash, std::string)
  VERIDED_READ(inputs, std::string)
  VERIDED_READ(priority, std::int32_t)
  VERIDED_READ(metadata, std::string)
  VERIDED_READ(queue_name, std::string)
  VERIDED_READ(status, std::string)
  VERIDED_READ(worker_id, std::optional<std::string>)
  VERIDED_READ(run_id, std::optional<std::string>)
  VERIDED_READ(error, std::optional<std::string>)
  VERIDED_READ(submitted_at, std::string)
  VERIDED_READ(claimed_at, std::optional<std::string>)
  VERIDED_READ(finished_at, std::optional<std::string>)
  VERIDED_READ(attempt, std::int32_t)
  VERIDED_READ(retry_policy_json, std::optional<std::string>)
  VERIDED_READ(time_limit_secs, std::optional<std::int32_t>)
  VERIDED_READ(soft_time_limit_secs, std::optional<std::int32_t>)
#undef VERIDED_READ
  return raw;
}

WorkflowTask task_shell(const RawTaskRow& raw) {
  WorkflowTask task;
  task.task_id = raw.task_id;
  task.workflow_hash = raw.workflow_hash;
  task.priority = raw.priority;
  task.queue = raw.queue_name;
  task.attempt = raw.attempt < 2 ? 1u : static_cast<std::uint32_t>(raw.attempt);
  task.time_limit_secs = limit_from_column(raw.time_limit_secs);
  task.soft_time_limit_secs = limit_from_column(raw.soft_time_limit_secs);
  return task;
}

}  // namespace

namespace task_queue {

std::string classify_backend_error(std::string_view step, const sql::SqlError& error) {
  std::string_view word;
  switch (error.kind()) {
    case sql::ErrorKind::Configuration:
    case sql::ErrorKind::Io:
    case sql::ErrorKind::Tls:
    case sql::ErrorKind::PoolClosed: word = "connection_failed"; break;
    case sql::ErrorKind::Database: {
      const auto* info = error.database_info();
      const bool constraint = info && info->code.size() >= 2 && info->code.compare(0, 2, "23") == 0;
      word = constraint ? "constraint_violation" : "backend_error";
      break;
    }
    case sql::ErrorKind::PoolTimedOut: word = "pool_timeout"; break;
    default: word = "protocol_error"; break;
  }
  obs::emit(obs::Level::Error, kTarget, "task queue backend error",
            {{"operation", std::string(step)},
             {"error_class", std::string(word)},
             {"sql_error", redact::redact_driver_error(error)}});
  return fmt::format("{}: task queue {} failed", word, step);
}

std::string worker_hostname() {
  for (const char* name : {"HOSTNAME", "HOST"}) {
    // A value that is not valid UTF-8 counts as unset.
    if (const char* v = std::getenv(name); v != nullptr && core::utf8::is_valid(v)) return v;
  }
  return "unknown";
}

Result<WorkflowTask, TaskQueueError> task_from_row(const sql::Row& row) {
  auto raw = read_raw(row);
  if (!raw) return unexpected(backend("task_from_row", raw.error()));
  if (raw->attempt < 1) {
    return unexpected(Error::backend(
        fmt::format("corrupted task attempt for task {}: {}, which no queue writes", raw->task_id, raw->attempt)));
  }
  WorkflowTask task = task_shell(*raw);
  auto inputs = core::json::read_stored_map(raw->inputs);
  if (!inputs) {
    return unexpected(Error::backend(
        fmt::format("corrupted task inputs JSON for task {}: {}", raw->task_id, inputs.error().to_string())));
  }
  task.inputs = std::move(*inputs);
  auto metadata = metadata_from_json(raw->metadata);
  if (!metadata) {
    return unexpected(Error::backend(
        fmt::format("corrupted task metadata JSON for task {}: {}", raw->task_id, metadata.error().to_string())));
  }
  task.metadata = std::move(*metadata);
  if (raw->retry_policy_json && !raw->retry_policy_json->empty()) {
    auto policy = RetryPolicy::from_json(*raw->retry_policy_json);
    if (!policy) {
      return unexpected(Error::backend(
          fmt::format("corrupted retry_policy JSON for task {}: {}", raw->task_id, policy.error().to_string())));
    }
    task.retry_policy = std::move(*policy);
  }
  return task;
}

Result<TaskEntry, TaskQueueError> task_entry_from_row(const sql::Row& row) {
  auto raw = read_raw(row);
  if (!raw) return unexpected(backend("task_from_row", raw.error()));
  TaskEntry entry;
  VERIDED_TRY(task, task_from_row(row));
  entry.task = std::move(*task);
  if (raw->status == "running") {
    entry.status.state = TaskStatus::Running{raw->worker_id.value_or("")};
  } else if (raw->status == "completed") {
    entry.status.state = TaskStatus::Completed{raw->run_id.value_or("")};
  } else if (raw->status == "failed") {
    entry.status.state = TaskStatus::Failed{raw->error.value_or("")};
  } else if (raw->status != "pending") {
    return unexpected(Error::backend(fmt::format(
        "corrupted task status for task {}: {}, which no queue writes", raw->task_id,
        core::text_forms::string_debug(raw->status))));
  }
  entry.submitted_at = raw->submitted_at;
  entry.claimed_at = raw->claimed_at;
  entry.finished_at = raw->finished_at;
  return entry;
}

}  // namespace task_queue

SqlxTaskQueue::SqlxTaskQueue(sql::Pool pool, std::string worker_id, std::uint64_t visibility_timeout_secs)
    : SqlxTaskQueue(std::move(pool), std::move(worker_id), visibility_timeout_secs, core::system_wall_clock(),
                    [] { return std::chrono::steady_clock::now(); }) {}

SqlxTaskQueue::SqlxTaskQueue(sql::Pool pool, std::string worker_id, std::uint64_t visibility_timeout_secs,
                             core::WallClock wall, MonotonicClock monotonic)
    : worker_id_(std::move(worker_id)),
      pool_(std::move(pool)),
      depth_cache_(std::make_shared<DepthCache>()),
      visibility_timeout_secs_(visibility_timeout_secs),
      wall_(std::move(wall)),
      monotonic_(std::move(monotonic)) {}

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::ensure_schema() {
  auto detected = co_await until_unlocked(monotonic_, [&] { return detect_backend(pool_); });
  if (!detected) co_return unexpected(backend("backend_detection", detected.error()));
  is_postgres_ = detected->is_postgres;
  obs::emit(obs::Level::Debug, kTarget, "task queue backend detected",
            {{"backend", detected->backend}, {"is_postgres", is_postgres_ ? "true" : "false"}});
  // Every statement exists in a PostgreSQL and a SQLite form only; sending the SQLite form
  // to MySQL/MariaDB would half-create a schema that the claim statements cannot use.
  if (pool_.backend() == sql::Backend::MySql) {
    co_return unexpected(Error::backend(
        "backend_unsupported: task queue supports PostgreSQL and SQLite only, not MySQL/MariaDB"));
  }

  // Opening a queue on a file another process is writing waits for the lock as the
  // operations do, instead of failing once SQLite's busy time-out has passed.
  auto run = [this](std::string statement) -> async::Task<Result<sql::ExecResult, sql::SqlError>> {
    const sql::Query q(std::move(statement));
    co_return co_await until_unlocked(monotonic_, [&] { return pool_.execute(q); });
  };
  // Processes starting together race on CREATE ... IF NOT EXISTS; PostgreSQL then reports
  // the loser's duplicate catalogue row, which only means the object exists.
  auto failed = [](const Result<sql::ExecResult, sql::SqlError>& r) {
    return !r && !is_schema_race_error(r.error().display_text());
  };
  if (auto r = co_await run(kCreateTasks); failed(r)) {
    co_return unexpected(backend("create_tasks_table", r.error()));
  }
  for (const auto& m : kColumnMigrations) {
    const std::string statement =
        std::string(is_postgres_ ? "ALTER TABLE _verided_tasks ADD COLUMN IF NOT EXISTS "
                                 : "ALTER TABLE _verided_tasks ADD COLUMN ") +
        m.definition;
    auto r = co_await run(statement);
    if (!r) {
      const std::string text = r.error().display_text();
      if (text.find("duplicate column") != std::string::npos || text.find("already exists") != std::string::npos) {
        continue;
      }
      co_return unexpected(backend(m.step, r.error()));
    }
  }
  for (const auto& index : kTaskIndexes) {
    if (auto r = co_await run(index.sql); failed(r)) co_return unexpected(backend(index.step, r.error()));
  }
  if (auto r = co_await run(kCreateWorkers); failed(r)) {
    co_return unexpected(backend("create_workers_table", r.error()));
  }
  if (auto r = co_await run("CREATE INDEX IF NOT EXISTS idx_verided_workers_heartbeat ON _verided_workers(last_heartbeat)");
      failed(r)) {
    co_return unexpected(backend("create_workers_heartbeat_index", r.error()));
  }
  co_return Result<void, TaskQueueError>{};
}

async::Task<Result<std::size_t, TaskQueueError>> SqlxTaskQueue::current_depth() {
  {
    std::shared_lock lock(depth_cache_->mu);
    if (depth_cache_->refreshed_at) {
      const auto now = monotonic_();
      const auto elapsed = now > *depth_cache_->refreshed_at ? now - *depth_cache_->refreshed_at
                                                               : std::chrono::steady_clock::duration::zero();
      if (elapsed < std::chrono::seconds(1)) co_return depth_cache_->depth;
    }
  }
  const sql::Query count_q("SELECT COUNT(*) FROM _verided_tasks WHERE status = 'pending'");
  auto row = co_await until_unlocked(monotonic_, [&] { return pool_.fetch_one(count_q); });
  if (!row) co_return unexpected(backend("depth_cache_refresh", row.error()));
  auto count = row->get<std::int64_t>(0);
  if (!count) co_return unexpected(backend("depth_cache_refresh", count.error()));
  const std::size_t depth = *count < 0 ? 0 : static_cast<std::size_t>(*count);
  std::unique_lock lock(depth_cache_->mu);
  depth_cache_->refreshed_at = monotonic_();
  depth_cache_->depth = depth;
  co_return depth;
}

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::submit(WorkflowTask task) {
  if (capacity_) {
    VERIDED_CO_TRY(depth, co_await current_depth());
    if (*depth >= *capacity_) co_return unexpected(Error::queue_full(*capacity_));
  }
  // Plain inputs as their JSON object; inputs holding bytes or a NaN in the tagged form that
  // gives them back as they were, as the in-process queue does.
  std::string inputs = core::json::write_stored_map(task.inputs);
  sql::Query q(pick("INSERT INTO _verided_tasks (task_id, workflow_hash, inputs, priority, metadata, queue_name, "
                    "status, submitted_at, attempt, retry_policy_json, time_limit_secs, soft_time_limit_secs) "
                    "VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?)",
                    "INSERT INTO _verided_tasks (task_id, workflow_hash, inputs, priority, metadata, queue_name, "
                    "status, submitted_at, attempt, retry_policy_json, time_limit_secs, soft_time_limit_secs) "
                    "VALUES ($1, $2, $3, $4, $5, $6, 'pending', $7, $8, $9, $10, $11)"));
  q.bind(task.task_id)
      .bind(task.workflow_hash)
      .bind(std::move(inputs))
      .bind(sql::Value(task.priority))
      .bind(metadata_json(task.metadata))
      .bind(task.queue)
      .bind(core::utc_now_rfc3339(wall_))
      .bind(sql::Value(task.attempt < 2 ? 1 : clamp_limit(task.attempt)));
  if (task.retry_policy) {
    q.bind(task.retry_policy->to_json());
  } else {
    q.bind(sql::Value(sql::Null{}));
  }
  for (const auto& limit : {task.time_limit_secs, task.soft_time_limit_secs}) {
    q.bind(limit ? sql::Value(clamp_limit(*limit)) : sql::Value(sql::Null{}));
  }
  auto done = co_await until_unlocked(monotonic_, [&] { return pool_.execute(q); });
  if (!done) co_return unexpected(backend("submit", done.error()));
  co_return Result<void, TaskQueueError>{};
}

async::Task<Result<std::optional<TaskEntry>, TaskQueueError>> SqlxTaskQueue::status(std::string task_id) {
  auto row = co_await until_unlocked(monotonic_, [&] { return fetch_by_key(pool_, kTaskRow, task_id); });
  if (!row) co_return unexpected(backend("status_query", row.error()));
  if (!*row) co_return std::optional<TaskEntry>{};
  VERIDED_CO_TRY(entry, task_queue::task_entry_from_row(**row));
  co_return std::optional<TaskEntry>(std::move(*entry));
}

async::Task<Result<std::size_t, TaskQueueError>> SqlxTaskQueue::pending_count() {
  const sql::Query count_q("SELECT COUNT(*) as cnt FROM _verided_tasks WHERE status = 'pending'");
  auto row = co_await until_unlocked(monotonic_, [&] { return pool_.fetch_one(count_q); });
  if (!row) co_return unexpected(backend("pending_count", row.error()));
  auto count = row->get<std::int64_t>("cnt");
  if (!count) co_return unexpected(backend("pending_count", count.error()));
  co_return *count < 0 ? std::size_t{0} : static_cast<std::size_t>(*count);
}

async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> SqlxTaskQueue::claim(std::string worker_id) {
  co_return co_await claim_from_queues(std::move(worker_id), {});
}

namespace {

// The claim's candidate: the first visible pending task of the queues, with its id and status
// as the table row holds them and its place in the table. Through the indexes, or past them
// (`|| ''` and `+ 0` keep both planners off them: a scan and a sort). On SQLite the id and
// status are read again by rowid, past every index (SQLite hands back an indexed column from
// the index entry); PostgreSQL reads them from the row itself and locks it, skipping rows
// other claimers hold.
std::string candidate_select(bool postgres, std::size_t queues, bool past_indexes) {
  const char* p = past_indexes ? " || ''" : "";
  std::string select = postgres ? "SELECT task_id, status AS stored_status, ctid::text AS _verided_row "
                                : "SELECT (SELECT s.task_id FROM _verided_tasks AS s NOT INDEXED WHERE s.rowid = "
                                  "_verided_tasks.rowid) AS task_id, (SELECT s.status FROM _verided_tasks AS s NOT "
                                  "INDEXED WHERE s.rowid = _verided_tasks.rowid) AS stored_status, CAST(rowid AS TEXT) "
                                  "AS _verided_row ";
  select += fmt::format("FROM _verided_tasks{} WHERE status{} = 'pending' AND ", past_indexes && !postgres ? " NOT INDEXED" : "", p);
  if (queues > 0) select += fmt::format("queue_name{} IN ({}) AND ", p, placeholders(queues, 1, postgres));
  select += fmt::format(
      "(visible_after IS NULL OR visible_after <= {}) ORDER BY priority{} ASC, submitted_at{} ASC LIMIT 1",
      postgres ? fmt::format("${}", queues + 1) : std::string("?"), past_indexes ? " + 0" : "", p);
  if (postgres) select += " FOR UPDATE SKIP LOCKED";
  return select;
}

struct Candidate {
  std::string task_id;
  std::string identity;
};

Result<std::optional<Candidate>, sql::SqlError> candidate_from(const std::optional<sql::Row>& row,
                                                               bool* pending_as_stored) {
  if (!row) return std::optional<Candidate>();
  auto id = row->get<std::string>("task_id");
  if (!id) return unexpected(std::move(id.error()));
  auto status = row->get<std::string>("stored_status");
  if (!status) return unexpected(std::move(status.error()));
  auto identity = row_identity(*row);
  if (!identity) return unexpected(std::move(identity.error()));
  *pending_as_stored = *status == "pending";
  return std::optional<Candidate>(Candidate{std::move(*id), std::move(*identity)});
}

void report_status_index(const std::optional<Candidate>& indexed, const std::optional<Candidate>& found) {
  obs::emit(obs::Level::Warn, kTarget,
            indexed ? "index is damaged: it led to a task that is not pending; read the table without it"
                    : "index is damaged: it missed a pending task the table holds; read the table without it",
            {{"table", std::string(kTasks)},
             {"found", found ? "task " + found->task_id + ", past the index" : "no pending task in the table"}});
}

}  // namespace

async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> SqlxTaskQueue::claim_from_queues(
    std::string worker_id, std::vector<std::string> queues) {
  using Out = std::optional<WorkflowTask>;
  // Select, compare-and-swap and fetch run in one write transaction: no other claim can take
  // the candidate in between, and a claim is never written without its caller hearing of it.
  // A candidate the status index gives that the table does not hold as pending, or no
  // candidate at all, is looked for again past the indexes: an index that misleads or misses
  // never hides pending work (so a poll of an idle queue reads the table). The swap reaches
  // the row by its place in the table; that it changes nothing is damage, never "no task".
  auto find = [&](sql::Connection& conn, bool past) -> async::Task<Result<std::optional<sql::Row>, sql::SqlError>> {
    sql::Query q(candidate_select(is_postgres_, queues.size(), past));
    for (const auto& name : queues) q.bind(name);
    q.bind(core::utc_now_rfc3339(wall_));
    co_return co_await conn.fetch_optional(std::move(q));
  };
  auto take = [&](sql::Connection& conn) -> async::Task<Result<std::optional<sql::Row>, StepFailure>> {
    using Taken = std::optional<sql::Row>;
    auto first = co_await find(conn, false);
    if (!first) co_return unexpected(StepFailure{"claim_select", first.error()});
    bool pending = false;
    auto candidate = candidate_from(*first, &pending);
    if (!candidate) co_return unexpected(StepFailure{"claim_select", candidate.error()});
    if (!*candidate || !pending) {
      auto again = co_await find(conn, true);
      if (!again) co_return unexpected(StepFailure{"claim_select", again.error()});
      const std::optional<Candidate> indexed = std::move(*candidate);
      candidate = candidate_from(*again, &pending);
      if (!candidate) co_return unexpected(StepFailure{"claim_select", candidate.error()});
      if (*candidate && !pending) {
        co_return unexpected(StepFailure{
            "claim_select", damaged_table(kTasks, "a read past its indexes gave a task that is not pending")});
      }
      if (indexed || *candidate) report_status_index(indexed, *candidate);
      if (!*candidate) co_return Taken{};
    }
    // The claim time and the lease's end are read now that the transaction holds the task
    // (SQLite's write lock, PostgreSQL's row lock): stamped before a wait for them, a lease
    // could end before its holder ever heard of it, and a reaper would hand the task to
    // another worker while the first still works on it.
    const std::string now = core::utc_now_rfc3339(wall_);
    const std::string deadline = core::utc_rfc3339_plus_secs(wall_, visibility_timeout_secs_);
    // The claimed row as the swap wrote it (RETURNING): on PostgreSQL the update moves the
    // row to a new place, so the place the select read no longer reaches it.
    sql::Query cas(to_dollar_placeholders(fmt::format("UPDATE _verided_tasks SET status = 'running', worker_id = ?, "
                                                      "claimed_at = ?, visibility_timeout = ? WHERE {} AND status = "
                                                      "'pending' RETURNING {}",
                                                      row_identity_condition(pool_.backend()), kTaskColumns)));
    cas.bind(worker_id).bind(now).bind(deadline).bind((*candidate)->identity);
    auto changed = co_await conn.fetch_all(std::move(cas));
    if (!changed) co_return unexpected(StepFailure{"claim_cas_update", changed.error()});
    auto claimed_id = changed->size() == 1 ? changed->front().get<std::string>("task_id")
                                           : Result<std::string, sql::SqlError>(std::string());
    if (changed->size() != 1 || !claimed_id || *claimed_id != (*candidate)->task_id) {
      co_return unexpected(StepFailure{
          "claim_cas_update", damaged_table(kTasks, fmt::format("the swap of pending task {} changed {} rows",
                                                                (*candidate)->task_id, changed->size()))});
    }
    co_return std::move(changed->front());
  };
  auto claimed = co_await write_transaction<std::optional<sql::Row>>(
      pool_, is_postgres_, monotonic_,
      {"claim_acquire_connection", "claim_begin_transaction", "claim_commit_transaction"}, std::move(take));
  if (!claimed) co_return unexpected(backend(claimed.error().step, claimed.error().error));
  if (!*claimed) co_return Out{};
  VERIDED_CO_TRY(task, task_queue::task_from_row(**claimed));
  co_return Out(std::move(*task));
}

namespace {

// Why a transition asked of a task this worker does not hold running is refused: the task's
// state, and for a running one the worker whose lease it is.
Result<TaskQueueError, sql::SqlError> refusal(const std::string& task_id, const sql::Row& row,
                                              const std::string& worker_id) {
  auto status = row.get<std::string>("status");
  if (!status) return unexpected(std::move(status.error()));
  std::string detail = expected_running_detail(*status);
  if (*status == "running") {
    // Running, but not for this worker: its lease ran out and the task went to another.
    auto owner = row.get<std::optional<std::string>>("worker_id");
    if (!owner) return unexpected(std::move(owner.error()));
    using core::text_forms::string_debug;
    detail += fmt::format(" under worker {}, not {}: the lease passed to that worker",
                          string_debug(owner->value_or("")), string_debug(worker_id));
  }
  return Error::invalid_transition(task_id, std::move(detail));
}

bool held_by(const sql::Row& row, const std::string& worker_id) {
  auto status = row.get<std::string>("status");
  auto owner = row.get<std::optional<std::string>>("worker_id");
  return status && owner && *status == "running" && *owner && **owner == worker_id;
}

// A transition's end: done (with a value), or refused as the queue says.
template <class T>
using Transition = std::variant<T, TaskQueueError>;

}  // namespace

// In one write transaction: the task's row found by key as fetch_by_key_for_write finds it,
// refused unless this worker holds it running, then changed by its place in the table with
// the same guard (`change` builds the statement from the row and the place's condition, and
// gives the value the transition ends with). A change that reaches no row is damage.
template <class T, class Change>
async::Task<Result<T, TaskQueueError>> SqlxTaskQueue::held_transition(std::string_view step, std::string task_id,
                                                                      Change change) {
  auto body = [&](sql::Connection& conn) -> async::Task<Result<Transition<T>, StepFailure>> {
    auto found = co_await fetch_by_key_for_write(conn, kTaskState, task_id);
    if (!found) co_return unexpected(StepFailure{step, found.error()});
    if (!*found) co_return Transition<T>(Error::task_not_found(task_id));
    if (!held_by(**found, worker_id_)) {
      auto refused = refusal(task_id, **found, worker_id_);
      if (!refused) co_return unexpected(StepFailure{step, refused.error()});
      co_return Transition<T>(std::move(*refused));
    }
    auto identity = row_identity(**found);
    if (!identity) co_return unexpected(StepFailure{step, identity.error()});
    auto made = change(**found, fmt::format("{} AND status = 'running' AND worker_id = ?",
                                            row_identity_condition(pool_.backend())));
    if (!made) co_return Transition<T>(std::move(made.error()));
    auto& [statement, value] = *made;
    statement.bind(std::move(*identity)).bind(worker_id_);
    auto changed = co_await conn.rows_affected(std::move(statement));
    if (!changed) co_return unexpected(StepFailure{step, changed.error()});
    if (*changed != 1) {
      co_return unexpected(StepFailure{step, damaged_table(kTasks, fmt::format("task {}'s row was not where it was read", task_id))});
    }
    co_return Transition<T>(std::move(value));
  };
  auto done = co_await write_transaction<Transition<T>>(pool_, is_postgres_, monotonic_, {step, step, step}, std::move(body));
  if (!done) co_return unexpected(backend(done.error().step, done.error().error));
  if (auto* refused = std::get_if<TaskQueueError>(&*done)) co_return unexpected(std::move(*refused));
  co_return std::get<T>(std::move(*done));
}

namespace {

struct Done {};

template <class T>
using Change = Result<std::pair<sql::Query, T>, TaskQueueError>;

}  // namespace

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::complete(std::string task_id, std::string run_id) {
  auto change = [&](const sql::Row&, std::string guard) -> Change<Done> {
    sql::Query q(to_dollar_placeholders(fmt::format(
        "UPDATE _verided_tasks SET status = 'completed', run_id = ?, finished_at = ?, visibility_timeout = NULL "
        "WHERE {}",
        guard)));
    q.bind(run_id).bind(core::utc_now_rfc3339(wall_));
    return std::pair{std::move(q), Done{}};
  };
  VERIDED_CO_TRY(done, co_await held_transition<Done>("complete", task_id, change));
  co_return Result<void, TaskQueueError>{};
}

async::Task<Result<std::optional<std::uint32_t>, TaskQueueError>> SqlxTaskQueue::fail(std::string task_id,
                                                                               std::string error) {
  using Out = std::optional<std::uint32_t>;
  auto change = [&](const sql::Row& row, std::string guard) -> Change<Out> {
    auto stored_attempt = row.get<std::int32_t>("attempt");
    if (!stored_attempt) return unexpected(backend("retry_state_fetch", stored_attempt.error()));
    auto policy_text = row.get<std::optional<std::string>>("retry_policy_json");
    if (!policy_text) return unexpected(backend("retry_state_fetch", policy_text.error()));
    if (*stored_attempt < 1) {
      return unexpected(Error::backend(
          fmt::format("corrupted task attempt for task {}: {}, which no queue writes", task_id, *stored_attempt)));
    }
    const auto attempt = static_cast<std::uint32_t>(*stored_attempt);
    std::optional<RetryPolicy> policy;
    if (*policy_text && !(*policy_text)->empty()) {
      auto parsed = RetryPolicy::from_json(**policy_text);
      if (!parsed) {
        return unexpected(Error::backend(
            fmt::format("corrupted retry_policy_json for task {}: {}", task_id, parsed.error().to_string())));
      }
      policy = std::move(*parsed);
    }
    if (policy && policy->should_retry(attempt, error)) {
      const ExactDuration delay = policy->backoff.delay_for_attempt(attempt);
      const std::uint32_t next = next_attempt(attempt);
      sql::Query q(to_dollar_placeholders(fmt::format(
          "UPDATE _verided_tasks SET status = 'pending', attempt = ?, visible_after = ?, worker_id = NULL, "
          "claimed_at = NULL, visibility_timeout = NULL, error = ? WHERE {}",
          guard)));
      q.bind(sql::Value(clamp_limit(next))).bind(core::utc_rfc3339_plus_secs(wall_, delay.secs)).bind(error);
      return std::pair{std::move(q), Out(next)};
    }
    sql::Query q(to_dollar_placeholders(fmt::format(
        "UPDATE _verided_tasks SET status = 'failed', error = ?, finished_at = ?, visibility_timeout = NULL WHERE {}",
        guard)));
    q.bind(error).bind(core::utc_now_rfc3339(wall_));
    return std::pair{std::move(q), Out{}};
  };
  co_return co_await held_transition<Out>("fail", task_id, change);
}

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::extend_visibility(std::string task_id, std::uint64_t secs) {
  // The lease's end is read once the transaction holds the lock: read before a wait for it,
  // it would be written stale, the lease already shorter than granted.
  auto change = [&](const sql::Row&, std::string guard) -> Change<Done> {
    sql::Query q(to_dollar_placeholders(fmt::format("UPDATE _verided_tasks SET visibility_timeout = ? WHERE {}", guard)));
    q.bind(core::utc_rfc3339_plus_secs(wall_, secs));
    return std::pair{std::move(q), Done{}};
  };
  VERIDED_CO_TRY(done, co_await held_transition<Done>("extend_visibility_timeout", task_id, change));
  co_return Result<void, TaskQueueError>{};
}

namespace {

constexpr KeyLookup kWorkerRow{"worker_id", "_verided_workers", "worker_id", kTarget};

}  // namespace

// The worker's row, found as fetch_by_key_for_write finds it and written by its place in the
// table, in one write transaction whose lock is held before the time is read (a heartbeat
// stamped before a wait for the lock would be older than it is): a damaged key index neither refreshes another worker's row (which a
// reaper would then spare while this one is reaped) nor makes a second row of this one.
// `make` gives the statement for the row found (its place's condition given), or for no row
// (an empty condition), or none to leave an absent row absent; gives the rows written.
template <class Make>
async::Task<Result<std::uint64_t, TaskQueueError>> SqlxTaskQueue::write_worker_row(std::string_view step, Make make) {
  auto body = [&](sql::Connection& conn) -> async::Task<Result<std::uint64_t, StepFailure>> {
    auto found = co_await fetch_by_key_for_write(conn, kWorkerRow, worker_id_);
    if (!found) co_return unexpected(StepFailure{step, found.error()});
    std::string place;
    if (*found) {
      auto identity = row_identity(**found);
      if (!identity) co_return unexpected(StepFailure{step, identity.error()});
      place = std::move(*identity);
    }
    std::optional<sql::Query> statement = make(*found ? std::string(row_identity_condition(pool_.backend())) : "");
    if (!statement) co_return std::uint64_t{0};
    if (*found) statement->bind(std::move(place));
    auto written = co_await conn.rows_affected(std::move(*statement));
    if (!written && !*found && is_unique_violation(written.error())) {
      co_return unexpected(StepFailure{step, damaged_table("_verided_workers",
                                                           "its key index holds a worker the table does not")});
    }
    if (!written) co_return unexpected(StepFailure{step, written.error()});
    co_return *written;
  };
  auto done = co_await write_transaction<std::uint64_t>(pool_, is_postgres_, monotonic_, {step, step, step},
                                                        std::move(body));
  if (!done) co_return unexpected(backend(done.error().step, done.error().error));
  co_return *done;
}

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::register_worker() {
  const auto pid = static_cast<std::int64_t>(::getpid());
  // A worker registered again keeps its start on PostgreSQL; on SQLite its row starts over
  // (as each form has always done).
  auto make = [&](const std::string& place) -> std::optional<sql::Query> {
    const std::string now = core::utc_now_rfc3339(wall_);
    if (place.empty()) {
      sql::Query q(to_dollar_placeholders("INSERT INTO _verided_workers (worker_id, hostname, pid, started_at, "
                                          "last_heartbeat, status, task_count, metadata) VALUES (?, ?, ?, ?, ?, "
                                          "'active', 0, '{}')"));
      q.bind(worker_id_).bind(task_queue::worker_hostname()).bind(sql::Value(pid)).bind(now).bind(now);
      return q;
    }
    const bool restart = !is_postgres_;
    sql::Query q(to_dollar_placeholders(fmt::format(
        "UPDATE _verided_workers SET hostname = ?, pid = ?, last_heartbeat = ?, status = 'active'{} WHERE {}",
        restart ? ", started_at = ?, task_count = 0, metadata = '{}'" : "", place)));
    q.bind(task_queue::worker_hostname()).bind(sql::Value(pid)).bind(now);
    if (restart) q.bind(now);
    return q;
  };
  VERIDED_CO_TRY(registered, co_await write_worker_row("register_worker", make));
  co_return Result<void, TaskQueueError>{};
}

async::Task<Result<void, TaskQueueError>> SqlxTaskQueue::heartbeat(std::int64_t task_count) {
  const auto beat = [&](const std::string& place) -> std::optional<sql::Query> {
    if (place.empty()) return std::nullopt;
    sql::Query q(to_dollar_placeholders(
        fmt::format("UPDATE _verided_workers SET last_heartbeat = ?, task_count = ? WHERE {}", place)));
    q.bind(core::utc_now_rfc3339(wall_)).bind(sql::Value(task_count));
    return q;
  };
  VERIDED_CO_TRY(changed, co_await write_worker_row("send_heartbeat", beat));
  if (*changed > 0) co_return Result<void, TaskQueueError>{};
  // No row: a reaper judged this worker dead (or it never registered). A heartbeat that
  // refreshed nothing would leave the worker invisible to the dead-worker reaper, and a task
  // it claims later would wait out its whole lease should it die; so it registers again.
  obs::emit(obs::Level::Warn, kTarget, "worker row missing at heartbeat (reaped as dead?); registering it again",
            {{"worker_id", worker_id_}});
  VERIDED_CO_TRY(registered, co_await register_worker());
  VERIDED_CO_TRY(again, co_await write_worker_row("send_heartbeat", beat));
  co_return Result<void, TaskQueueError>{};
}

async::Task<Result<std::uint64_t, TaskQueueError>> SqlxTaskQueue::reap_dead_workers(std::uint64_t timeout_secs) {
  const std::string cutoff = core::utc_rfc3339_minus_secs(wall_, timeout_secs);
  auto reap = [&](sql::Connection& conn) -> async::Task<Result<std::uint64_t, StepFailure>> {
    // The calling worker is alive by definition, whatever its last heartbeat says: a reaper
    // must never hand its own running tasks to others while it still works on them.
    sql::Query mark(pick("UPDATE _verided_workers SET status = 'dead' WHERE status = 'active' AND last_heartbeat < ? "
                         "AND worker_id <> ?",
                         "UPDATE _verided_workers SET status = 'dead' WHERE status = 'active' AND last_heartbeat < $1 "
                         "AND worker_id <> $2"));
    mark.bind(cutoff).bind(worker_id_);
    if (auto r = co_await conn.execute(std::move(mark)); !r) {
      co_return unexpected(StepFailure{"reap_mark_dead_workers", r.error()});
    }
    auto reclaimed = co_await conn.rows_affected(sql::Query(
        "UPDATE _verided_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, visibility_timeout = NULL "
        "WHERE status = 'running' AND worker_id IN (SELECT worker_id FROM _verided_workers WHERE status = 'dead')"));
    if (!reclaimed) co_return unexpected(StepFailure{"reap_reclaim_tasks_from_dead_workers", reclaimed.error()});
    if (auto r = co_await conn.execute(sql::Query("DELETE FROM _verided_workers WHERE status = 'dead'")); !r) {
      co_return unexpected(StepFailure{"reap_cleanup_dead_workers", r.error()});
    }
    co_return *reclaimed;
  };
  auto reclaimed = co_await write_transaction<std::uint64_t>(
      pool_, is_postgres_, monotonic_,
      {"reap_acquire_connection", "reap_begin_transaction", "reap_commit_transaction"}, std::move(reap));
  if (!reclaimed) co_return unexpected(backend(reclaimed.error().step, reclaimed.error().error));
  if (*reclaimed > 0) {
    obs::emit(obs::Level::Info, kTarget, "reclaimed tasks from dead workers",
              {{"reclaimed", std::to_string(*reclaimed)}});
  }
  co_return *reclaimed;
}

async::Task<Result<std::uint64_t, TaskQueueError>> SqlxTaskQueue::reap_timed_out_tasks() {
  sql::Query q(pick("UPDATE _verided_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, "
                    "visibility_timeout = NULL WHERE status = 'running' AND visibility_timeout IS NOT NULL AND "
                    "visibility_timeout < ?",
                    "UPDATE _verided_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, "
                    "visibility_timeout = NULL WHERE status = 'running' AND visibility_timeout IS NOT NULL AND "
                    "visibility_timeout < $1"));
  q.bind(core::utc_now_rfc3339(wall_));
  auto changed = co_await until_unlocked(monotonic_, [&] { return pool_.rows_affected(q); });
  if (!changed) co_return unexpected(backend("reap_timed_out_tasks", changed.error()));
  if (*changed > 0) {
    obs::emit(obs::Level::Info, kTarget, "reclaimed timed-out tasks", {{"reclaimed", std::to_string(*changed)}});
  }
  co_return *changed;
}

}  // namespace verided::infra
