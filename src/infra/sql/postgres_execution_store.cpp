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

constexpr std::string_view kColumnList =
    "run_id, workflow_hash, status, started_at, completed_at, duration_us, node_count, error, metadata";

std::string select_columns() { return fmt::format("SELECT {} FROM _verided_executions ", kColumnList); }

Result<std::vector<ExecutionRecord>, StoreError> decode_rows(const std::vector<sql::Row>& rows,
                                                            const std::map<std::string, std::string>* metadata) {
  std::vector<ExecutionRecord> out;
  out.reserve(rows.size());
  for (const sql::Row& row : rows) {
    VERIDED_TRY(record, decode_execution_row(SqlRowColumns(row)));
    if (metadata) {
      ExecutionQuery filter;
      filter.metadata = *metadata;
      if (!filter.matches(*record)) continue;
    }
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

ExecutionSearchStatement execution_search_statement(const ExecutionQuery& query) {
  std::vector<std::string_view> conditions;
  ExecutionSearchStatement out;
  if (query.status) {
    conditions.push_back("status = ?");
    out.arguments.emplace_back(execution_status_name(*query.status));
  }
  if (query.since) {
    conditions.push_back("started_at >= ?");
    out.arguments.push_back(*query.since);
  }
  if (query.until) {
    conditions.push_back("started_at < ?");
    out.arguments.push_back(*query.until);
  }
  if (query.workflow_hash) {
    conditions.push_back("workflow_hash = ?");
    out.arguments.push_back(*query.workflow_hash);
  }
  const std::string where = conditions.empty() ? "" : fmt::format("WHERE {}", fmt::join(conditions, " AND "));
  out.sql = fmt::format("{}{} ORDER BY started_at DESC LIMIT ?", select_columns(), where);
  return out;
}

async::Task<Result<std::shared_ptr<PostgresExecutionStore>, std::string>> PostgresExecutionStore::connect(
    std::string database_url) {
  VERIDED_CO_TRY(pool, co_await open_prepared_pool(std::move(database_url)));
  co_return std::make_shared<PostgresExecutionStore>(std::move(*pool));
}

async::Task<Result<void, StoreError>> PostgresExecutionStore::record(ExecutionRecord record) {
  std::string metadata = encode_execution_metadata(record.metadata);
  sql::Query q(to_dollar_placeholders(
      "INSERT INTO _verided_executions (run_id, workflow_hash, status, started_at, completed_at, duration_us, "
      "node_count, error, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(run_id) DO UPDATE "
      "SET status = excluded.status, completed_at = excluded.completed_at, duration_us = excluded.duration_us, "
      "error = excluded.error, metadata = excluded.metadata"));
  q.bind(std::move(record.run_id))
      .bind(std::move(record.workflow_hash))
      .bind(std::string(execution_status_name(record.status)))
      .bind(std::move(record.started_at))
      .bind(record.completed_at)
      .bind(record.duration_us ? sql::Value(core::saturating_narrow<std::int64_t>(*record.duration_us)) : sql::Value(sql::Null{}))
      .bind(sql::Value(core::saturating_narrow<std::int64_t>(record.node_count)))
      .bind(record.error)
      .bind(std::move(metadata))
      .bind(core::utc_now_rfc3339(clock_));
  auto done = co_await pool_.execute(std::move(q));
  if (!done) co_return unexpected(store_failure("record", done.error()));
  co_return Result<void, StoreError>();
}

async::Task<Result<std::optional<ExecutionRecord>, StoreError>> PostgresExecutionStore::get(std::string run_id) {
  static constexpr KeyLookup kByRun{kColumnList, "_verided_executions", "run_id", "verided_infra::executions"};
  auto row = co_await fetch_by_key(pool_, kByRun, std::move(run_id));
  if (!row) co_return unexpected(store_failure("get", row.error()));
  if (!*row) co_return std::optional<ExecutionRecord>();
  VERIDED_CO_TRY(record, decode_execution_row(SqlRowColumns(**row)));
  co_return std::optional<ExecutionRecord>(std::move(*record));
}

async::Task<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::search(ExecutionQuery query) {
  ExecutionSearchStatement statement = execution_search_statement(query);
  sql::Query q(to_dollar_placeholders(statement.sql));
  for (auto& argument : statement.arguments) q.bind(std::move(argument));
  q.bind(sql::Value(limit_i64(query.limit)));
  auto rows = co_await pool_.fetch_all(std::move(q));
  if (!rows) co_return unexpected(store_failure("search", rows.error()));
  co_return decode_rows(*rows, query.metadata.empty() ? nullptr : &query.metadata);
}

async::Task<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::list_recent(std::size_t limit) {
  auto rows = co_await pool_.fetch_all(
      sql::Query(to_dollar_placeholders(fmt::format("{}ORDER BY started_at DESC LIMIT ?", select_columns())))
          .bind(sql::Value(limit_i64(limit))));
  if (!rows) co_return unexpected(store_failure("list_recent", rows.error()));
  co_return decode_rows(*rows, nullptr);
}

async::Task<Result<bool, StoreError>> PostgresExecutionStore::remove(std::string run_id) {
  auto done = co_await pool_.execute(
      sql::Query(to_dollar_placeholders("DELETE FROM _verided_executions WHERE run_id = ?")).bind(std::move(run_id)));
  if (!done) co_return unexpected(store_failure("delete", done.error()));
  co_return done->rows_affected > 0;
}

}  // namespace verided::infra
