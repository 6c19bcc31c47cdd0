// The shared infrastructure schema of the SQL stores (checkpoints, executions, dead
// letters, signatures, sagas, run history and the schema version) and the pool the
// durability stores open from a database URL. Every statement is of the IF NOT EXISTS
// kind and tolerates other processes creating the same objects at the same moment, so
// several processes may run `ensure_schema` concurrently. Functions are safe on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "infra/sql/sql_support.hpp"
#include "core/result.hpp"
#include "sql/pool.hpp"

namespace verided::infra::postgres_infra {

// The creation statements, in the order `ensure_schema` runs them (without the version row).
std::span<const std::string_view> schema_statements();

// Creates whatever is missing of the schema and records version 1. On failure gives the
// first failing statement's driver text, URLs masked; the statements before it stay applied.
async::Task<Result<void, std::string>> ensure_schema(sql::Pool pool, core::WallClock clock = core::system_wall_clock());

}  // namespace verided::infra::postgres_infra

namespace verided::infra::durability {

// The message for a pool that could not be opened: describe_connect_error, except that an
// error the database itself reported (SQLite refusing to open its file) is redacted and
// has its paths masked like every other store error.
std::string connect_error_text(const sql::SqlError& error);

// The pool a durability store opens from its database URL (PostgreSQL, or SQLite through
// the driver): acquire time-out 30 s, idle time-out 600 s, lifetime 1800 s. A MySQL or
// MariaDB URL is refused without connecting. The error is the message shown to the
// caller: the driver's text with paths and URLs masked (database errors redacted).
async::Task<Result<sql::Pool, std::string>> connect_postgres_pool(std::string database_url);

}  // namespace verided::infra::durability
