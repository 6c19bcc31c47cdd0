/*
 * Runs schema statements in order on a single pooled connection and records the outcome of each
 * one attempted. create_tables gathers the statements of the registered models, hands them to
 * execute_ddl_batch and turns the first failed result into an error. A batch reports a failed
 * statement as data in its results, while failing to get a connection is an error of the whole
 * call. Waiting for a connection is timed for the pool metrics and is not part of a statement's
 * duration.
 */
#include "vantor/connection/ddl_batch.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/internal/errors.hpp"
#include "vantor/connection/internal/text_util.hpp"
#include "vantor/connection/pool_monitor.hpp"

namespace verided::vantor::connection {

namespace {

using Clock = std::chrono::steady_clock;

// Success is derived from the absence of an error, so the two fields cannot disagree. The duration
// ends here, so call this as soon as the statement has finished.
DdlStatementResult statement_result(std::string sql, Clock::time_point start, std::optional<std::string> error) {
  DdlStatementResult r;
  r.sql = std::move(sql);
  r.duration_ms = elapsed_ms(start, Clock::now());
  r.success = !error;
  r.error = std::move(error);
  return r;
}

void report_failed_statement(std::uint64_t duration_ms) {
  observability::emit(observability::Level::Warn, detail::kConnectionTarget, "DDL statement failed in batch",
                      {{"event", "vantor.ddl_batch.statement_failed"}, {"duration_ms", std::to_string(duration_ms)}});
}

// Every registered model's statements, in registry order, or the first build error.
Result<std::vector<std::string>, VantorError> registered_table_statements(const Engine& engine) {
  std::vector<std::string> statements;
  for (const auto& model : engine.models().models()) {
    VERIDED_TRY(built, model.create_table_sql());
    for (auto& s : *built) statements.push_back(std::move(s));
  }
  return statements;
}

async::Task<Result<void, VantorError>> run_table_statements(sql::Pool pool, std::vector<std::string> statements) {
  // Returns before the pool is touched, so an engine without models needs no connection.
  if (statements.empty()) co_return Result<void, VantorError>{};
  auto batch = execute_ddl_batch(std::move(pool), std::move(statements));
  VERIDED_CO_TRY(results, co_await std::move(batch));
  // The batch stops at its first failure, so at most one result, the last, can match here.
  for (auto& r : *results)
    if (!r.success)
      co_return unexpected(VantorError::DdlFailed{
          fmt::format("create_tables failed: {}", r.error.value_or("unknown error")), std::move(r.sql)});
  co_return Result<void, VantorError>{};
}

}  // namespace

std::uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to) {
  // Without this check a negative count would become a huge unsigned number in the cast.
  if (to <= from) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<std::uint64_t>(ms);
}

async::Task<Result<sql::Connection, sql::SqlError>> acquire_connection(sql::Pool pool) {
  const auto start = Clock::now();
  auto acquire = pool.acquire();
  auto connection = co_await std::move(acquire);
  // Recorded before the result is examined, so failed waits are counted with their duration too.
  pool_metrics::record_acquire(Clock::now() - start, connection.has_value());
  co_return connection;
}

async::Task<Result<std::vector<DdlStatementResult>, VantorError>> execute_ddl_batch(
    sql::Pool pool, std::vector<std::string> statements) {
  auto acquire = acquire_connection(std::move(pool));
  auto connection = co_await std::move(acquire);
  if (!connection) co_return unexpected(detail::database_error(std::move(connection.error())));
  std::vector<DdlStatementResult> results;
  results.reserve(statements.size());
  for (auto& statement : statements) {
    const auto start = Clock::now();
    auto run = connection->execute(sql::Query(statement));
    auto done = co_await std::move(run);
    if (done) {
      // The text is moved into the result only now, after the awaited run has finished with it.
      results.push_back(statement_result(std::move(statement), start, std::nullopt));
      continue;
    }
    results.push_back(statement_result(std::move(statement), start, redact::redact_driver_error(done.error())));
    report_failed_statement(results.back().duration_ms);
    // Later statements may depend on this one. If the second of three fails, two results are
    // returned and the third statement is never sent.
    break;
  }
  co_return results;
}

async::Task<Result<std::vector<DdlStatementResult>, VantorError>> execute_ddl_batch(
    const Engine& engine, std::vector<std::string> statements) {
  return execute_ddl_batch(engine.primary_pool(), std::move(statements));
}

// A plain function, not a coroutine: the engine is read during the call, and the returned task
// owns its pool handle and statements.
async::Task<Result<void, VantorError>> create_tables(const Engine& engine) {
  auto statements = registered_table_statements(engine);
  if (!statements) {
    auto failed = std::move(statements.error());
    // The error is a parameter rather than a capture because parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement.
    return [](VantorError e) -> async::Task<Result<void, VantorError>> { co_return unexpected(std::move(e)); }(
               std::move(failed));
  }
  return run_table_statements(engine.primary_pool(), std::move(*statements));
}

}  // namespace verided::vantor::connection
