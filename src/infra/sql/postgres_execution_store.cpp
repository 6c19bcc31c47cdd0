/*
 * Stores one row per run in _verided_executions. record and remove open a write transaction, find
 * the run's row by key, change it by its place in the table and commit; get is a plain keyed read.
 * search and list_recent read newest started_at first and share decode_rows, which also applies
 * the metadata filter that the SQL does not. Times are compared as text, so the bounds of a search
 * must be written in the same format as the stored started_at.
 */
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "infra/sql/postgres_execution_store.hpp"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/internal/sql_row_columns.hpp"
#include "infra/sql/internal/store_support.hpp"

namespace verided::infra {

namespace {

// The columns that get and the listings read back. created_at is written on insert but is not part
// of a record.
constexpr std::string_view kColumnList =
    "run_id, workflow_hash, status, started_at, completed_at, duration_us, node_count, error, metadata";

// The trailing space lets callers append WHERE or ORDER BY directly.
std::string select_columns() { return fmt::format("SELECT {} FROM _verided_executions ", kColumnList); }

// A null metadata pointer means no filter. One row that does not decode fails the whole listing,
// so a caller never gets a list with a damaged row silently missing.
Result<std::vector<ExecutionRecord>, StoreError> decode_rows(const std::vector<sql::Row>& rows,
                                                            const std::map<std::string, std::string>* metadata) {
  std::vector<ExecutionRecord> out;
  out.reserve(rows.size());
  for (const sql::Row& row : rows) {
    VERIDED_TRY(record, decode_execution_row(SqlRowColumns(row)));
    if (metadata) {
      // Only metadata is set on this filter, because the SQL has already applied the other
      // conditions. A row that does not match is skipped and not replaced by a further one from
      // the table.
      ExecutionQuery filter;
      filter.metadata = *metadata;
      if (!filter.matches(*record)) continue;
    }
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

// Listings read the table past its indexes (`|| ''` keeps both planners off them): a damaged
// index would list one run twice and drop another.
ExecutionSearchStatement execution_search_statement(const ExecutionQuery& query) {
  // Each condition pushes its text and its argument together, which keeps the placeholders and the
  // arguments in the same order. Only fixed text goes into the SQL; the caller's values travel as
  // arguments.
  std::vector<std::string_view> conditions;
  ExecutionSearchStatement out;
  if (query.status) {
    conditions.push_back("status || '' = ?");
    out.arguments.emplace_back(execution_status_name(*query.status));
  }
  // since is inclusive and until exclusive, so back-to-back ranges such as 10:00 to 11:00 and
  // 11:00 to 12:00 return a run started at exactly 11:00 once, in the second.
  if (query.since) {
    conditions.push_back("started_at || '' >= ?");
    out.arguments.push_back(*query.since);
  }
  if (query.until) {
    conditions.push_back("started_at || '' < ?");
    out.arguments.push_back(*query.until);
  }
  if (query.workflow_hash) {
    conditions.push_back("workflow_hash || '' = ?");
    out.arguments.push_back(*query.workflow_hash);
  }
  // With status and since set this becomes "WHERE status || '' = ? AND started_at || '' >= ?" with
  // two arguments. The third placeholder, for the limit, has no argument here, and the sender must
  // bind it last.
  const std::string where = conditions.empty() ? "" : fmt::format("WHERE {}", fmt::join(conditions, " AND "));
  out.sql = fmt::format("{}{} ORDER BY started_at || '' DESC LIMIT ?", select_columns(), where);
  return out;
}

async::Task<Result<std::shared_ptr<PostgresExecutionStore>, std::string>> PostgresExecutionStore::connect(
    std::string database_url) {
  VERIDED_CO_TRY(pool, co_await open_prepared_pool(std::move(database_url)));
  // The pool arrives with its schema already prepared, as the constructor requires; the clock is
  // left at the system default.
  co_return std::make_shared<PostgresExecutionStore>(std::move(*pool));
}

namespace {

// The write paths need only to find the row and its place, so just the key is selected.
constexpr KeyLookup kRunRow{"run_id", "_verided_executions", "run_id", "verided_infra::executions"};

// An absent value becomes NULL and not 0, which keeps an unknown duration apart from one of zero
// microseconds. Values beyond the signed 64-bit range are stored as its maximum.
sql::Value optional_count(const std::optional<std::uint64_t>& value) {
  return value ? sql::Value(core::saturating_narrow<std::int64_t>(*value)) : sql::Value(sql::Null{});
}

// The run's row brought up to date, reached by its place in the table: a damaged index can
// neither land the write on another run's row nor hide the run's own row (which a conflict
// clause would then miss, and a second row would be written).
sql::Query update_run_row(sql::Backend backend, const ExecutionRecord& record, std::string metadata,
                          std::string identity) {
  sql::Query q(to_dollar_placeholders(fmt::format("UPDATE _verided_executions SET status = ?, completed_at = ?, "
                                                  "duration_us = ?, error = ?, metadata = ? WHERE {}",
                                                  row_identity_condition(backend))));
  // The place is bound last because its placeholder stands in the WHERE clause, after the SET
  // list. A record without a duration overwrites a stored duration with NULL.
  q.bind(std::string(execution_status_name(record.status)))
      .bind(record.completed_at)
      .bind(optional_count(record.duration_us))
      .bind(record.error)
      .bind(std::move(metadata))
      .bind(std::move(identity));
  return q;
}

sql::Query insert_run_row(ExecutionRecord record, std::string metadata, std::string created_at) {
  sql::Query q(to_dollar_placeholders(
      "INSERT INTO _verided_executions (run_id, workflow_hash, status, started_at, completed_at, duration_us, "
      "node_count, error, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // The ten values follow the column list above; swapping two text values would go unnoticed by
  // the database and mix up the columns.
  q.bind(std::move(record.run_id))
      .bind(std::move(record.workflow_hash))
      .bind(std::string(execution_status_name(record.status)))
      .bind(std::move(record.started_at))
      .bind(record.completed_at)
      .bind(optional_count(record.duration_us))
      .bind(sql::Value(core::saturating_narrow<std::int64_t>(record.node_count)))
      .bind(record.error)
      .bind(std::move(metadata))
      .bind(std::move(created_at));
  return q;
}

// Updates the run's row if one is found and inserts one otherwise. It runs on the caller's
// connection and never commits, so the lookup and the write belong to one transaction, and an
// error returned here leaves record without a commit.
async::Task<Result<void, sql::SqlError>> write_run_row(sql::Connection& conn, ExecutionRecord record,
                                                       std::string created_at) {
  // Encoded first because both branches need it and the insert moves the record away.
  std::string metadata = encode_execution_metadata(record.metadata);
  VERIDED_CO_TRY(found, co_await fetch_by_key_for_write(conn, kRunRow, record.run_id));
  if (*found) {
    VERIDED_CO_TRY(identity, row_identity(**found));
    VERIDED_CO_TRY(changed, co_await conn.rows_affected(update_run_row(conn.backend(), record, std::move(metadata),
                                                                       std::move(*identity))));
    // The place was read in this same transaction, so the update must hit exactly one row; any
    // other count is reported as a damaged table.
    if (*changed != 1) co_return unexpected(damaged_table(kRunRow.table, "the run's row was not where it was read"));
    co_return Result<void, sql::SqlError>();
  }
  // Copied because the record is moved into the insert, while the error message below still needs
  // the id.
  const std::string run_id = record.run_id;
  auto inserted = co_await conn.execute(insert_run_row(std::move(record), std::move(metadata), std::move(created_at)));
  if (inserted) co_return Result<void, sql::SqlError>();
  // The table holds no row of the run, yet its key index says it does.
  if (is_unique_violation(inserted.error())) {
    co_return unexpected(damaged_table(
        kRunRow.table, fmt::format("its key index holds run {}, which the table does not", run_id)));
  }
  co_return unexpected(std::move(inserted.error()));
}

}  // namespace

async::Task<Result<void, StoreError>> PostgresExecutionStore::record(ExecutionRecord record) {
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(store_failure("record", tx.error()));
  // The time passed here becomes created_at only when the run has no row yet; an update ignores
  // it.
  auto written = co_await write_run_row(tx->connection(), std::move(record), core::utc_now_rfc3339(clock_));
  if (!written) co_return unexpected(store_failure("record", written.error()));
  // Until this commit succeeds the write does not count, so a failed commit is reported as a
  // failed record.
  auto committed = co_await tx->commit();
  if (!committed) co_return unexpected(store_failure("record", committed.error()));
  co_return Result<void, StoreError>();
}

async::Task<Result<std::optional<ExecutionRecord>, StoreError>> PostgresExecutionStore::get(std::string run_id) {
  static constexpr KeyLookup kByRun{kColumnList, "_verided_executions", "run_id", "verided_infra::executions"};
  auto row = co_await fetch_by_key(pool_, kByRun, std::move(run_id));
  if (!row) co_return unexpected(store_failure("get", row.error()));
  // An unknown run gives an empty optional, while a row that is there but does not decode is an
  // error.
  if (!*row) co_return std::optional<ExecutionRecord>();
  VERIDED_CO_TRY(record, decode_execution_row(SqlRowColumns(**row)));
  co_return std::optional<ExecutionRecord>(std::move(*record));
}

async::Task<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::search(ExecutionQuery query) {
  ExecutionSearchStatement statement = execution_search_statement(query);
  sql::Query q(to_dollar_placeholders(statement.sql));
  // Arguments are bound in the order the statement builder pushed them, and the limit follows them
  // to match the last placeholder.
  for (auto& argument : statement.arguments) q.bind(std::move(argument));
  q.bind(sql::Value(limit_i64(query.limit)));
  auto rows = co_await pool_.fetch_all(std::move(q));
  if (!rows) co_return unexpected(store_failure("search", rows.error()));
  // An empty filter is passed as null, so no row is tested. Otherwise, with a limit of 10 and ten
  // rows fetched of which three match, three records come back.
  co_return decode_rows(*rows, query.metadata.empty() ? nullptr : &query.metadata);
}

// The same order as a search without conditions, so the two agree on which runs are the latest.
async::Task<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::list_recent(std::size_t limit) {
  auto rows = co_await pool_.fetch_all(
      sql::Query(to_dollar_placeholders(fmt::format("{}ORDER BY started_at || '' DESC LIMIT ?", select_columns())))
          .bind(sql::Value(limit_i64(limit))));
  if (!rows) co_return unexpected(store_failure("list_recent", rows.error()));
  co_return decode_rows(*rows, nullptr);
}

async::Task<Result<bool, StoreError>> PostgresExecutionStore::remove(std::string run_id) {
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(store_failure("delete", tx.error()));
  auto found = co_await fetch_by_key_for_write(tx->connection(), kRunRow, std::move(run_id));
  if (!found) co_return unexpected(store_failure("delete", found.error()));
  // Nothing was changed, so the transaction is left without a commit and false tells the caller
  // that the run was not stored.
  if (!*found) co_return false;
  auto identity = row_identity(**found);
  if (!identity) co_return unexpected(store_failure("delete", identity.error()));
  // Deletes by the place just read and not by run_id, so the row removed is the one the lookup
  // matched.
  auto deleted = co_await tx->connection().rows_affected(
      sql::Query(to_dollar_placeholders(
                     fmt::format("DELETE FROM _verided_executions WHERE {}", row_identity_condition(pool_.backend()))))
          .bind(std::move(*identity)));
  if (!deleted) co_return unexpected(store_failure("delete", deleted.error()));
  auto committed = co_await tx->commit();
  if (!committed) co_return unexpected(store_failure("delete", committed.error()));
  co_return *deleted > 0;
}

}  // namespace verided::infra
