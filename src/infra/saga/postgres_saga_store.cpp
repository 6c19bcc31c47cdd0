#include "infra/saga/postgres_saga_store.hpp"

#include "core/result_try.hpp"
#include "infra/sql/sql_support.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

constexpr const char* kSelectSqlite =
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _verided_sagas WHERE saga_id = ?";
constexpr const char* kSelectPostgres =
    "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _verided_sagas WHERE saga_id = $1";
constexpr KeyLookup kSagaById{"saga_id, workflow_run_id, status, steps, created_at, updated_at", "_verided_sagas",
                               "saga_id", "verided_infra::sagas"};

std::string failed(std::string_view label, const sql::SqlError& error) {
  return std::string(label) + redact::redact_driver_error(error);
}

// The six columns by position, all as text; `label` prefixes a column that cannot be read.
Result<SagaState, SagaStoreError> state_from_row(const sql::Row& row, std::string_view label) {
  std::string cols[6];
  for (int i = 0; i < 6; ++i) {
    auto text = row.get<std::string>(i);
    if (!text) return unexpected(SagaStoreError::store(failed(label, text.error())));
    cols[i] = std::move(*text);
  }
  auto steps = decode_saga_steps(cols[3]);
  if (!steps) return unexpected(SagaStoreError::from_json(steps.error()));
  return SagaState{
      .saga_id = std::move(cols[0]),
      .workflow_run_id = std::move(cols[1]),
      .status = saga_status_from_text(cols[2]),
      .steps = std::move(*steps),
      .created_at = std::move(cols[4]),
      .updated_at = std::move(cols[5]),
  };
}

std::string_view change_label(SagaStepChange change) {
  switch (change) {
    case SagaStepChange::Completed: return "step_completed failed: ";
    case SagaStepChange::Failed: return "step_failed failed: ";
    case SagaStepChange::Compensated: return "step_compensated failed: ";
  }
  return "";
}

}  // namespace

const std::vector<std::string_view>& saga_schema_statements() {
  static const std::vector<std::string_view> statements = {
      "CREATE TABLE IF NOT EXISTS _verided_sagas (\n"
      "    saga_id TEXT PRIMARY KEY,\n"
      "    workflow_run_id TEXT NOT NULL,\n"
      "    status TEXT NOT NULL DEFAULT 'running',\n"
      "    steps TEXT NOT NULL DEFAULT '[]',\n"
      "    created_at TEXT NOT NULL,\n"
      "    updated_at TEXT NOT NULL\n"
      ")",
      "CREATE INDEX IF NOT EXISTS idx_verided_sagas_status ON _verided_sagas(status)",
      "CREATE INDEX IF NOT EXISTS idx_verided_sagas_run_id ON _verided_sagas(workflow_run_id)",
  };
  return statements;
}

PostgresSagaStore::PostgresSagaStore(sql::Pool pool, bool is_postgres, SagaClock clock)
    : pool_(std::move(pool)), is_postgres_(is_postgres), clock_(std::move(clock)) {}

async::Task<std::shared_ptr<PostgresSagaStore>> PostgresSagaStore::open(sql::Pool pool, SagaClock clock) {
  auto detected = co_await detect_is_postgres(pool);
  const bool is_postgres = detected ? *detected : pool.backend() == sql::Backend::Postgres;
  co_return std::make_shared<PostgresSagaStore>(std::move(pool), is_postgres, std::move(clock));
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::create(SagaDefinition definition) {
  const std::string now = clock_();
  const std::string steps = encode_saga_steps(pending_steps(definition.steps));
  sql::Query statement = sql::Query(pick("INSERT OR REPLACE INTO _verided_sagas (saga_id, workflow_run_id, status, steps, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      "INSERT INTO _verided_sagas (saga_id, workflow_run_id, status, steps, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT(saga_id) DO UPDATE SET steps = EXCLUDED.steps, "
      "status = EXCLUDED.status, updated_at = EXCLUDED.updated_at"))
      .bind(std::move(definition.saga_id))
      .bind(std::move(definition.workflow_run_id))
      .bind("running")
      .bind(steps)
      .bind(now)
      .bind(now);
  auto done = co_await pool_.execute(std::move(statement));
  if (!done) co_return unexpected(SagaStoreError::store(failed("create saga failed: ", done.error())));
  co_return Result<void, SagaStoreError>();
}

async::Task<Result<std::optional<SagaState>, SagaStoreError>> PostgresSagaStore::get(std::string saga_id) {
  auto row = co_await fetch_by_key(pool_, kSagaById, std::move(saga_id));
  if (!row) co_return unexpected(SagaStoreError::store(failed("get saga failed: ", row.error())));
  if (!*row) co_return std::optional<SagaState>();
  VERIDED_CO_TRY(state, state_from_row(**row, "get saga failed: "));
  co_return std::optional<SagaState>(std::move(*state));
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::change_step(std::string saga_id, std::uint64_t step_index,
                                                                  SagaStepChange change, std::string error) {
  const std::string_view label = change_label(change);
  // The row is locked from the read to the write: a concurrent step change on the same
  // saga waits instead of writing back a step list that misses this change.
  // (Statements are built before each co_await: g++ 12 destroys temporaries of a
  // conditional expression inside a co_await expression twice.)
  std::string begin_sql = is_postgres_ ? "BEGIN" : "BEGIN IMMEDIATE";
  auto tx = co_await pool_.begin(std::move(begin_sql));
  if (!tx) co_return unexpected(SagaStoreError::store(failed(label, tx.error())));
  std::string select_sql = is_postgres_ ? std::string(kSelectPostgres) + " FOR UPDATE" : std::string(kSelectSqlite);
  sql::Query select = sql::Query(std::move(select_sql)).bind(saga_id);
  auto row = co_await tx->connection().fetch_optional(std::move(select));
  if (!row) co_return unexpected(SagaStoreError::store(failed("get saga failed: ", row.error())));
  if (!*row) co_return unexpected(SagaStoreError::saga_not_found(std::move(saga_id)));
  VERIDED_CO_TRY(state, state_from_row(**row, "get saga failed: "));

  if (auto applied = apply_step_change(*state, step_index, change, std::move(error), clock_()); !applied) {
    co_return unexpected(std::move(applied.error()));
  }
  const std::string steps = encode_saga_steps(state->steps);
  sql::Query update("");
  if (change == SagaStepChange::Compensated) {
    update = sql::Query(pick("UPDATE _verided_sagas SET steps = ?, updated_at = ? WHERE saga_id = ?",
                             "UPDATE _verided_sagas SET steps = $1, updated_at = $2 WHERE saga_id = $3"))
                 .bind(steps)
                 .bind(state->updated_at)
                 .bind(saga_id);
  } else {
    // A completed step makes the saga "completed" once all are, and "running" otherwise.
    const std::string_view status = change == SagaStepChange::Failed         ? "failed"
                                     : state->status == SagaStatus::Completed ? "completed"
                                                                              : "running";
    update = sql::Query(pick("UPDATE _verided_sagas SET steps = ?, status = ?, updated_at = ? WHERE saga_id = ?",
                             "UPDATE _verided_sagas SET steps = $1, status = $2, updated_at = $3 WHERE saga_id = $4"))
                 .bind(steps)
                 .bind(status)
                 .bind(state->updated_at)
                 .bind(saga_id);
  }
  auto written = co_await tx->connection().execute(std::move(update));
  if (!written) co_return unexpected(SagaStoreError::store(failed(label, written.error())));
  if (auto committed = co_await tx->commit(); !committed) {
    co_return unexpected(SagaStoreError::store(failed(label, committed.error())));
  }
  co_return Result<void, SagaStoreError>();
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::step_completed(std::string saga_id, std::uint64_t step_index) {
  return change_step(std::move(saga_id), step_index, SagaStepChange::Completed, {});
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::step_failed(std::string saga_id, std::uint64_t step_index,
                                                                  std::string error) {
  return change_step(std::move(saga_id), step_index, SagaStepChange::Failed, std::move(error));
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::step_compensated(std::string saga_id, std::uint64_t step_index) {
  return change_step(std::move(saga_id), step_index, SagaStepChange::Compensated, {});
}

async::Task<Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError>>
PostgresSagaStore::steps_to_compensate(std::string saga_id) {
  VERIDED_CO_TRY(state, co_await get(saga_id));
  if (!*state) co_return unexpected(SagaStoreError::saga_not_found(std::move(saga_id)));
  co_return compensation_order(**state);
}

async::Task<Result<void, SagaStoreError>> PostgresSagaStore::mark_compensated(std::string saga_id) {
  sql::Query statement = sql::Query(pick("UPDATE _verided_sagas SET status = ?, updated_at = ? WHERE saga_id = ?",
      "UPDATE _verided_sagas SET status = $1, updated_at = $2 WHERE saga_id = $3"))
      .bind("compensated")
      .bind(clock_())
      .bind(std::move(saga_id));
  auto done = co_await pool_.execute(std::move(statement));
  if (!done) co_return unexpected(SagaStoreError::store(failed("mark_compensated failed: ", done.error())));
  co_return Result<void, SagaStoreError>();
}

async::Task<Result<std::vector<SagaState>, SagaStoreError>> PostgresSagaStore::list_active() {
  sql::Query statement = sql::Query(pick("SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _verided_sagas "
      "WHERE status IN (?, ?) ORDER BY created_at ASC",
      "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _verided_sagas "
      "WHERE status IN ($1, $2) ORDER BY created_at ASC"))
      .bind("running")
      .bind("failed");
  auto rows = co_await pool_.fetch_all(std::move(statement));
  if (!rows) co_return unexpected(SagaStoreError::store(failed("list_active failed: ", rows.error())));
  std::vector<SagaState> out;
  out.reserve(rows->size());
  for (const sql::Row& row : *rows) {
    VERIDED_CO_TRY(state, state_from_row(row, "list_active failed: "));
    out.push_back(std::move(*state));
  }
  co_return out;
}

}  // namespace verided::infra
