// What the SQL-backed stores share: learning which backend a pool talks to, the `?` to
// `$n` placeholder rewrite, the fixed-width UTC time texts every table stores (with an
// injectable wall clock for tests), race-tolerant schema statements, and the masking that
// keeps URLs, passwords and file paths out of error texts. Every function is safe to call
// from any thread; the asynchronous ones hold a pooled connection only while they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/error.hpp"
#include "core/time.hpp"
#include "core/result.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"

namespace verided::infra {


// True exactly when `name` is "postgresql" compared without regard to ASCII case.
bool is_postgres_backend_name(std::string_view name);

// The backend name a live connection of the pool reports, and whether it is PostgreSQL.
struct DetectedBackend {
  std::string backend;
  bool is_postgres = false;
};
// Takes one connection from the pool (normal acquisition), reads its backend name and
// gives the connection back. The driver's error when no connection could be taken.
async::Task<Result<DetectedBackend, sql::SqlError>> detect_backend(sql::Pool pool);
async::Task<Result<bool, sql::SqlError>> detect_is_postgres(sql::Pool pool);

// Rewrites each `?` in PostgreSQL's code (outside literals, quoted names, dollar-quoted
// bodies and comments: sql/text_spans.hpp) to `$1`, `$2`, ... in order.
std::string to_dollar_placeholders(std::string_view statement);

// Whether a schema statement failed only because another connection created the same
// object first ("already exists", "duplicate key", "UNIQUE constraint failed"; case-sensitive).
bool is_schema_race_error(std::string_view message);

// Runs a schema statement without arguments. A creation race counts as success; any other
// failure gives the driver's display text with URLs masked.
async::Task<Result<void, std::string>> execute_schema_statement(sql::Pool pool, std::string statement);

// The row a lookup by a key column finds through the key's index. A damaged index can lead
// to another key's row, which neither SQLite nor PostgreSQL checks again against the
// condition; such a row is never the answer: the table is read again past the index
// (`key || ''` keeps both planners off it), with a WARN (target `target`, fields `table`,
// `key_column`, `key`, `found`). The key the row holds is read from the row itself: SQLite
// hands back an indexed column's value from the index entry, which is the damaged part.
// The statement is `SELECT {columns} FROM {table} WHERE <key condition>{rest_condition}`;
// its `?` placeholders take the key first, then `rest`; the row gets one more column after
// `columns`.
struct KeyLookup {
  std::string_view columns;
  std::string_view table;
  std::string_view key_column;
  std::string_view target;
  std::string_view rest_condition = {};
};
async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_by_key(sql::Pool pool, KeyLookup lookup,
                                                                          std::string key,
                                                                          std::vector<sql::Value> rest = {});

// The message for a pool that could not be opened: configuration, I/O and TLS errors get a
// fixed prefix and masked paths and URLs; any other kind its display text with URLs masked.
std::string describe_connect_error(const sql::SqlError& error);

// The display text with file paths (and certificate subject attributes) masked, then URLs.
std::string mask_error_text(std::string_view display_text);
std::string mask_error_text(const sql::SqlError& error);

// The pool size a VERIDED_DB_MAX_CONNECTIONS text asks for: decimal digits with an optional
// leading "+" that fit in 32 bits. Unset, unreadable and 0 (a pool that could never hand
// out a connection) give the default of 10.
inline constexpr std::uint32_t kDefaultMaxConnections = 10;
std::uint32_t max_connections_from_text(const char* text);

// The message a JSON failure carries into a store error: the reader's message, followed by
// " at line L column C" when it has a position.
std::string json_error_text(const core::json::Error& error);

}  // namespace verided::infra
