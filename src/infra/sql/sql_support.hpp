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

// The row a lookup by a key column finds. A damaged index can lead to another key's row,
// which neither SQLite nor PostgreSQL checks again against the condition, or to no row for a
// key the table holds: neither is the answer. Where the index leads elsewhere or to nothing,
// the table is read again past the index (NOT INDEXED on SQLite, `key || ''` on PostgreSQL;
// a scan of the table, so a lookup of an absent key costs one), and a damaged index is reported with a
// WARN (target `target`, fields `table`, `key_column`, `key`, `found`). The key the row holds
// is read from the row itself: SQLite hands back an indexed column's value from the index
// entry, which is the damaged part. A read past the index that still reaches another key's
// row is a protocol error naming the table as damaged.
// The statement is `SELECT {columns} FROM {table} WHERE <key condition>{rest_condition}`;
// its `?` placeholders take the key first, then `rest`; the row gets more columns after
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
// The same on a connection, inside the caller's write transaction (on SQLite one begun
// IMMEDIATE), for a write to follow: the row also carries its place in the table, read by
// row_identity, and on PostgreSQL it is locked (FOR UPDATE) until the transaction ends, so
// that place holds. The write then reaches the row by row_identity_condition, past every
// index: a write by key never lands on another key's row.
async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_by_key_for_write(sql::Connection& connection,
                                                                                    KeyLookup lookup, std::string key,
                                                                                    std::vector<sql::Value> rest = {});
Result<std::string, sql::SqlError> row_identity(const sql::Row& row);
// "rowid = CAST(? AS INTEGER)" on SQLite, "ctid = CAST(? AS tid)" on PostgreSQL; its `?`
// takes the text row_identity gave.
std::string_view row_identity_condition(sql::Backend backend);
// A write transaction on a connection of its own: BEGIN on PostgreSQL, BEGIN IMMEDIATE on
// SQLite (the write lock from the first read to the commit).
async::Task<Result<sql::Transaction, sql::SqlError>> begin_write(const sql::Pool& pool);
// Whether the statement failed on a unique key: SQLSTATE 23505, or SQLite's
// SQLITE_CONSTRAINT_UNIQUE / _PRIMARYKEY.
bool is_unique_violation(const sql::SqlError& error);

// A protocol error "table {table} is damaged: {detail}; rebuild its indexes (REINDEX)": what
// a store reports where the table and its indexes disagree in a way it cannot read past.
sql::SqlError damaged_table(std::string_view table, std::string_view detail);
// Whether `error` is such a damaged-table error.
bool is_damaged_table(const sql::SqlError& error);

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
