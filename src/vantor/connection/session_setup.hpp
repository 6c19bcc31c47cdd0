// Per-dialect set-up of every new physical connection of the primary pool (its
// after-connect hook), and the check of a MySQL pool's session encryption. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "async/task.hpp"
#include "sql/pool.hpp"
#include "vantor/dialect.hpp"

namespace verided::vantor::connection {

// The set-up statements of a dialect, in the order they are sent (none for PostgreSQL).
std::span<const std::string_view> session_setup_statements(Dialect dialect);

// Runs the statements one by one; the first failure stops and is returned unchanged.
async::Task<Result<void, sql::SqlError>> sqlite_session_setup(sql::Connection& conn);
// The same for a SQLite database opened read-only ("mode=ro"): only the statements that write
// nothing (the busy time-out and foreign keys), so a read-only database opens and reads.
async::Task<Result<void, sql::SqlError>> sqlite_read_only_session_setup(sql::Connection& conn);
async::Task<Result<void, sql::SqlError>> mysql_session_setup(sql::Connection& conn);

// The after-connect hook of the dialect's primary pool (the read-only one for a SQLite database
// opened read-only); empty for PostgreSQL.
sql::AfterConnect session_setup_hook(Dialect dialect, bool read_only = false);

// Asks a MySQL pool whether its session negotiated TLS and reports it as one event
// (role "primary" or "replica"). Never fails.
async::Task<void> mysql_session_encryption_check(sql::Pool pool, std::string role);

}  // namespace verided::vantor::connection
