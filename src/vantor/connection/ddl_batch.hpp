// DDL batches: schema statements (CREATE TABLE, CREATE INDEX, ALTER TABLE, ...) run one
// after the other on one connection of the engine's main pool, each on its own outside
// any explicit transaction, stopping at the first failure. Every attempted statement
// gets a result: its text, whether it succeeded, how long it took and, on failure, the
// driver error made log-safe. A failed statement does not fail the batch; callers read
// the results. Statements stay a list from the builder to here.
//
// Also `create_tables`, the tables and indexes of every model registered with the engine
// in one batch.
//
// Thread safety: any thread; no locks of their own (the pool arbitrates connections).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/pool.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection {

class Engine;

struct DdlStatementResult {
  std::string sql;
  std::optional<std::string> error;  // the redacted driver error, on failure only
  std::uint64_t duration_ms = 0;
  bool success = false;
};

// One connection of the pool; the wait is recorded in the pool metrics (a failure also
// as an acquisition failure).
async::Task<Result<sql::Connection, sql::SqlError>> acquire_connection(sql::Pool pool);

// Runs the statements in order, unchanged (no placeholder translation, no parameters),
// up to and including the first failure; that failure is also reported as the WARN event
// "vantor.ddl_batch.statement_failed" (target "verided_vantor::connection"), which carries
// neither the statement nor the error. No connection: the converted driver error.
async::Task<Result<std::vector<DdlStatementResult>, VantorError>> execute_ddl_batch(sql::Pool pool,
                                                                                     std::vector<std::string> statements);
async::Task<Result<std::vector<DdlStatementResult>, VantorError>> execute_ddl_batch(const Engine& engine,
                                                                                     std::vector<std::string> statements);

// Builds every registered model's CREATE TABLE and CREATE INDEX statements (all of them
// before any is sent) and runs them as one batch; the first failed statement becomes
// DdlFailed "create_tables failed: <error>". No registered model: success, no connection.
async::Task<Result<void, VantorError>> create_tables(const Engine& engine);

// Whole milliseconds between two instants, 0 when the clock went backwards.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace verided::vantor::connection
