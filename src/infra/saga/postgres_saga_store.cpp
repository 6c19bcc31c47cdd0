/*
 * Keeps sagas as rows of one table, on PostgreSQL or SQLite, with the whole step list encoded in a
 * single text column. A step change therefore cannot touch one step alone: it reads the row,
 * decodes the list, alters it in memory and writes it back inside one write transaction. Writers
 * find the row by its key, then address it by the identity taken from the row they read. Plain
 * reads run on the pool without that transaction. Driver errors are redacted and come back as
 * store errors under a label naming the operation.
 */
#include "infra/saga/postgres_saga_store.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "infra/sql/sql_support.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

// The column order is a contract with state_from_row, which reads by position: 2 is the status and
// 3 the steps. list_active spells out the same list by hand, so a change to one must be made in
// all three places.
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
  // Steps are decoded before the status is judged, so a row damaged in both reports the JSON
  // error, which carries no label.
  auto steps = decode_saga_steps(cols[3]);
  if (!steps) return unexpected(SagaStoreError::from_json(steps.error()));
  const std::optional<SagaStatus> status = saga_status_from_text(cols[2]);
  if (!status) {
    return unexpected(SagaStoreError::store(fmt::format(
        "{}saga {} has the stored status {}, which no store writes: the row is damaged", label,
        core::text_forms::string_debug(cols[0]), core::text_forms::string_debug(cols[2]))));
  }
  return SagaState{
      .saga_id = std::move(cols[0]),
      .workflow_run_id = std::move(cols[1]),
      .status = *status,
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

// IF NOT EXISTS lets the list run again, but also leaves an existing table as it is: a column
// added to this text does not reach a database that already has the table. The table comes first
// because both indexes need it.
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
  // A failed detection is not reported: the pool's own backend decides instead. The answer is
  // settled before the pool is moved into the store.
  const bool is_postgres = detected ? *detected : pool.backend() == sql::Backend::Postgres;
  co_return std::make_shared<PostgresSagaStore>(std::move(pool), is_postgres, std::move(clock));
}

// A saga made again under its id starts over: steps, status and update time replaced; on
// PostgreSQL its run and creation time are kept, on SQLite the whole row is replaced (as
// each store has always done). The row is found as fetch_by_key_for_write finds it and
// written by its place in the table.
async::Task<Result<void, SagaStoreError>> PostgresSagaStore::create(SagaDefinition definition) {
  const std::string now = clock_();
  const std::string steps = encode_saga_steps(pending_steps(definition.steps));
  // Lookup and write share this transaction. Each error return below leaves before the commit
  // succeeds, so success is reported only for a committed row.
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(SagaStoreError::store(failed("create saga failed: ", tx.error())));
  auto found = co_await fetch_by_key_for_write(tx->connection(), kSagaById, definition.saga_id);
  if (!found) co_return unexpected(SagaStoreError::store(failed("create saga failed: ", found.error())));
  Result<std::uint64_t, sql::SqlError> written = std::uint64_t{0};
  if (*found) {
    auto identity = row_identity(**found);
    if (!identity) co_return unexpected(SagaStoreError::store(failed("create saga failed: ", identity.error())));
    const bool replace = pool_.backend() != sql::Backend::Postgres;
    sql::Query update(to_dollar_placeholders(fmt::format(
        "UPDATE _verided_sagas SET steps = ?, status = ?, updated_at = ?{} WHERE {}",
        replace ? ", workflow_run_id = ?, created_at = ?" : "", row_identity_condition(pool_.backend()))));
    // The values must follow the placeholders: steps, status, update time, then on SQLite the run
    // and creation time, and last the row identity. That makes four values on PostgreSQL and six
    // on SQLite.
    update.bind(steps).bind("running").bind(now);
    if (replace) update.bind(std::move(definition.workflow_run_id)).bind(now);
    update.bind(std::move(*identity));
    written = co_await tx->connection().rows_affected(std::move(update));
  } else {
    // The id is bound as a copy, not moved, because the error text below still names it.
    written = co_await tx->connection().rows_affected(
        sql::Query(to_dollar_placeholders("INSERT INTO _verided_sagas (saga_id, workflow_run_id, status, steps, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"))
            .bind(definition.saga_id)
            .bind(std::move(definition.workflow_run_id))
            .bind("running")
            .bind(steps)
            .bind(now)
            .bind(now));
  }
  if (!written) {
    // A unique violation on the insert, after the lookup found no row, gets a text of its own that
    // names the saga; in the update branch the driver's error is passed on under the label alone.
    if (!*found && is_unique_violation(written.error())) {
      co_return unexpected(SagaStoreError::store(failed(
          "create saga failed: ",
          damaged_table("_verided_sagas", fmt::format("its key index holds saga {}, which the table does not",
                                                      core::text_forms::string_debug(definition.saga_id))))));
    }
    co_return unexpected(SagaStoreError::store(failed("create saga failed: ", written.error())));
  }
  if (auto committed = co_await tx->commit(); !committed) {
    co_return unexpected(SagaStoreError::store(failed("create saga failed: ", committed.error())));
  }
  co_return Result<void, SagaStoreError>();
}

// An unknown id gives an empty optional, not an error; steps_to_compensate turns that into
// saga_not_found.
async::Task<Result<std::optional<SagaState>, SagaStoreError>> PostgresSagaStore::get(std::string saga_id) {
  auto row = co_await fetch_by_key(pool_, kSagaById, std::move(saga_id));
  if (!row) co_return unexpected(SagaStoreError::store(failed("get saga failed: ", row.error())));
  if (!*row) co_return std::optional<SagaState>();
  VERIDED_CO_TRY(state, state_from_row(**row, "get saga failed: "));
  co_return std::optional<SagaState>(std::move(*state));
}

// The one path behind step_completed, step_failed and step_compensated: read the row, apply the
// change to the decoded state, write the list back, commit. An unknown saga is refused here with
// saga_not_found, while mark_compensated accepts it.
async::Task<Result<void, SagaStoreError>> PostgresSagaStore::change_step(std::string saga_id, std::uint64_t step_index,
                                                                  SagaStepChange change, std::string error) {
  const std::string_view label = change_label(change);
  // The row is locked from the read to the write: a concurrent step change on the same
  // saga waits instead of writing back a step list that misses this change.
  // (Statements are built before each co_await: g++ 12 destroys temporaries of a
  // conditional expression inside a co_await expression twice.)
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(SagaStoreError::store(failed(label, tx.error())));
  auto row = co_await fetch_by_key_for_write(tx->connection(), kSagaById, saga_id);
  // Failures to read the row carry get's label, the other driver errors here the label of the
  // change.
  if (!row) co_return unexpected(SagaStoreError::store(failed("get saga failed: ", row.error())));
  if (!*row) co_return unexpected(SagaStoreError::saga_not_found(std::move(saga_id)));
  VERIDED_CO_TRY(state, state_from_row(**row, "get saga failed: "));
  auto identity = row_identity(**row);
  if (!identity) co_return unexpected(SagaStoreError::store(failed(label, identity.error())));
  const std::string by_place(row_identity_condition(pool_.backend()));

  // Alters the state in place; the steps, status and update time used below come from it. The
  // clock is read with the row already held, so a change that waited for the lock is stamped after
  // its wait. A refused change returns before anything is written.
  if (auto applied = apply_step_change(*state, step_index, change, std::move(error), clock_()); !applied) {
    co_return unexpected(std::move(applied.error()));
  }
  const std::string steps = encode_saga_steps(state->steps);
  sql::Query update("");
  // Undoing a step leaves the status column alone. A failed saga with two steps to undo stays
  // failed after both calls, so list_active keeps returning it until mark_compensated runs, and a
  // compensation cut short can still be found.
  if (change == SagaStepChange::Compensated) {
    update = sql::Query(to_dollar_placeholders("UPDATE _verided_sagas SET steps = ?, updated_at = ? WHERE " + by_place))
                 .bind(steps)
                 .bind(state->updated_at)
                 .bind(*identity);
  } else {
    // A completed step makes the saga "completed" once all are, and "running" otherwise.
    const std::string_view status = change == SagaStepChange::Failed         ? "failed"
                                     : state->status == SagaStatus::Completed ? "completed"
                                                                              : "running";
    update = sql::Query(to_dollar_placeholders("UPDATE _verided_sagas SET steps = ?, status = ?, updated_at = ? WHERE " +
                                               by_place))
                 .bind(steps)
                 .bind(status)
                 .bind(state->updated_at)
                 .bind(*identity);
  }
  auto written = co_await tx->connection().rows_affected(std::move(update));
  if (!written) co_return unexpected(SagaStoreError::store(failed(label, written.error())));
  // The row is held since the read, so its identity must match exactly one row. With 0 or more
  // than 1 the call returns before the commit.
  if (*written != 1) {
    co_return unexpected(SagaStoreError::store(
        failed(label, damaged_table("_verided_sagas", "the saga's row was not where it was read"))));
  }
  if (auto committed = co_await tx->commit(); !committed) {
    co_return unexpected(SagaStoreError::store(failed(label, committed.error())));
  }
  co_return Result<void, SagaStoreError>();
}

// Hands back the task of change_step without being a coroutine itself. This works because the
// arguments are passed by value, so the task does not refer to locals that are gone; the store
// itself must outlive the task.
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
  // get receives a copy of the id, since the not-found error still needs it. The read keeps no
  // lock, so a step change committed afterwards is not in the answer.
  VERIDED_CO_TRY(state, co_await get(saga_id));
  if (!*state) co_return unexpected(SagaStoreError::saga_not_found(std::move(saga_id)));
  co_return compensation_order(**state);
}

// Sets the status whatever the steps and the present status are, so the caller must have finished
// undoing the steps first. From then on list_active leaves the saga out.
async::Task<Result<void, SagaStoreError>> PostgresSagaStore::mark_compensated(std::string saga_id) {
  constexpr std::string_view label = "mark_compensated failed: ";
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(SagaStoreError::store(failed(label, tx.error())));
  auto row = co_await fetch_by_key_for_write(tx->connection(), kSagaById, saga_id);
  if (!row) co_return unexpected(SagaStoreError::store(failed(label, row.error())));
  if (!*row) co_return Result<void, SagaStoreError>();  // as an UPDATE of no row: nothing to mark
  auto identity = row_identity(**row);
  if (!identity) co_return unexpected(SagaStoreError::store(failed(label, identity.error())));
  auto done = co_await tx->connection().rows_affected(
      sql::Query(to_dollar_placeholders(fmt::format("UPDATE _verided_sagas SET status = ?, updated_at = ? WHERE {}",
                                                    row_identity_condition(pool_.backend()))))
          .bind("compensated")
          .bind(clock_())
          .bind(std::move(*identity)));
  if (!done) co_return unexpected(SagaStoreError::store(failed(label, done.error())));
  if (auto committed = co_await tx->commit(); !committed) {
    co_return unexpected(SagaStoreError::store(failed(label, committed.error())));
  }
  co_return Result<void, SagaStoreError>();
}

// Active means running or failed, as a failed saga may still have steps to undo; completed and
// compensated ones are left out. Rows are sorted by created_at as text, so oldest first holds only
// while the clock gives times whose text sorts in time order.
async::Task<Result<std::vector<SagaState>, SagaStoreError>> PostgresSagaStore::list_active() {
  // Past the indexes (`|| ''`): a damaged status index would drop active sagas.
  sql::Query statement = sql::Query(to_dollar_placeholders(
      "SELECT saga_id, workflow_run_id, status, steps, created_at, updated_at FROM _verided_sagas "
      "WHERE status || '' IN (?, ?) ORDER BY created_at || '' ASC"))
      .bind("running")
      .bind("failed");
  auto rows = co_await pool_.fetch_all(std::move(statement));
  if (!rows) co_return unexpected(SagaStoreError::store(failed("list_active failed: ", rows.error())));
  std::vector<SagaState> out;
  out.reserve(rows->size());
  for (const sql::Row& row : *rows) {
    // One unreadable row fails the whole call, so a caller never takes a shortened list for the
    // full one.
    VERIDED_CO_TRY(state, state_from_row(row, "list_active failed: "));
    out.push_back(std::move(*state));
  }
  co_return out;
}

}  // namespace verided::infra
