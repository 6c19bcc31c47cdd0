/*
 * Sends each new database connection the fixed statements of its dialect, and reports whether a
 * MySQL session is encrypted. The function that session_setup_hook picks hands one statement list
 * to run_statements, which stops at the first error and returns it. The encryption check is
 * separate from that path: it queries a pool that already exists and turns each outcome into one
 * log event rather than an error.
 */
#include "vantor/connection/session_setup.hpp"

#include <array>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/connection/internal/text_util.hpp"
#include "redact/url_mask.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::vantor::connection {

namespace {

// SQLite stores WAL mode in the database file, but the other three settings last only as long as
// the connection, so they must be sent again on each new one.
constexpr std::array<std::string_view, 4> kSqlite = {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",
                                                     "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"};
// A read-only database is taken as it is: its journal mode is the file's own, and nothing the
// session sets writes to it.
constexpr std::array<std::string_view, 2> kSqliteReadOnly = {"PRAGMA busy_timeout=5000", "PRAGMA foreign_keys=ON"};
constexpr std::array<std::string_view, 1> kMySql = {"SET NAMES utf8mb4"};

// The task keeps a reference to the connection and a view of the statements across its
// suspensions. The lists here are constants with static storage; the connection must outlive the
// task.
async::Task<Result<void, sql::SqlError>> run_statements(sql::Connection& conn,
                                                        std::span<const std::string_view> statements) {
  for (std::string_view statement : statements) {
    auto done = conn.run(sql::Query(std::string(statement)));
    VERIDED_CO_TRY(result, co_await std::move(done));
  }
  co_return Result<void, sql::SqlError>{};
}

void tls_event(observability::Level level, std::string message, const std::string& role,
               std::vector<observability::Field> more = {}) {
  std::vector<observability::Field> fields = {{"role", role}};
  for (auto& f : more) fields.push_back(std::move(f));
  observability::emit(level, detail::kConnectionTarget, message, std::move(fields));
}

}  // namespace

std::span<const std::string_view> session_setup_statements(Dialect dialect) {
  switch (dialect) {
    case Dialect::Sqlite: return kSqlite;
    case Dialect::MySql: return kMySql;
    case Dialect::Postgres: break;
  }
  return {};
}

async::Task<Result<void, sql::SqlError>> sqlite_session_setup(sql::Connection& conn) {
  return run_statements(conn, kSqlite);
}

async::Task<Result<void, sql::SqlError>> sqlite_read_only_session_setup(sql::Connection& conn) {
  return run_statements(conn, kSqliteReadOnly);
}

async::Task<Result<void, sql::SqlError>> mysql_session_setup(sql::Connection& conn) {
  return run_statements(conn, kMySql);
}

// The read_only flag matters for SQLite alone; MySQL gets the same hook either way.
sql::AfterConnect session_setup_hook(Dialect dialect, bool read_only) {
  switch (dialect) {
    case Dialect::Sqlite: return read_only ? sqlite_read_only_session_setup : sqlite_session_setup;
    case Dialect::MySql: return mysql_session_setup;
    case Dialect::Postgres: break;
  }
  return {};
}

// Pool and role are taken by value, so the task owns both while it waits. The answer describes the
// one session that served the query.
async::Task<void> mysql_session_encryption_check(sql::Pool pool, std::string role) {
  auto probe = pool.fetch_optional(sql::Query("SHOW STATUS LIKE 'Ssl_cipher'"));
  auto row = co_await std::move(probe);
  if (!row) {
    tls_event(observability::Level::Warn,
              "mysql.connection.tls.unknown: could not determine whether the session is encrypted: " +
                  redact::redact_driver_error(row.error()),
              role);
    co_return;
  }
  if (!*row) {
    tls_event(observability::Level::Warn,
              "mysql.connection.tls.unknown: `SHOW STATUS LIKE 'Ssl_cipher'` returned no row; the session's "
              "encryption state was not determined",
              role);
    co_return;
  }
  // SHOW STATUS returns the variable's name in column 0 and its value in column 1.
  auto value = (*row)->get<std::string>(1);
  if (!value) {
    tls_event(observability::Level::Warn,
              "mysql.connection.tls.unknown: the `Ssl_cipher` status value could not be decoded; the session's "
              "encryption state was NOT determined (this is not a report that the session is unencrypted)",
              role, {{"error", value.error().display_text()}});
    co_return;
  }
  // MySQL reports an empty Ssl_cipher for a session without TLS, so this is a definite answer,
  // unlike the three unknown outcomes above.
  if (value->empty()) {
    tls_event(observability::Level::Warn,
              "mysql.connection.tls.plaintext: the MySQL session is NOT encrypted \u2014 credentials and query data "
              "cross the network in the clear. Set `ssl-mode=REQUIRED` (or stricter) in the connection URL, or "
              "VANTOR_MYSQL_SSL_POLICY=require-tls, to refuse this connection instead.",
              role, {{"tls", "false"}});
    co_return;
  }
  tls_event(observability::Level::Info, "mysql.connection.tls.negotiated", role,
            {{"tls", "true"}, {"cipher", *value}});
}

}  // namespace verided::vantor::connection
