// SqlError: the one error type of the SQL driver layer. Each kind renders a fixed
// message; a database error also carries what the server reported (code, message,
// constraint, table, detail, ...), and its debug form follows the shape of the
// backend's own error record so that redaction can parse it. Connection passwords are
// never part of any text. SqlError is an immutable value, safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "redact/driver_error.hpp"

namespace verided::sql {

enum class Backend { Sqlite, Postgres, MySql };

// The backend name a live connection reports: "SQLite", "PostgreSQL" or "MySQL".
std::string_view backend_name(Backend backend);

enum class ErrorKind {
  Configuration,          // invalid URL or connect options
  Io,                     // the connection to the server failed or broke
  Tls,                    // the TLS handshake failed
  Protocol,               // the statement or its arguments could not be sent as asked
  Database,               // the server reported an error
  PoolTimedOut,           // no connection became available within the acquire time-out
  PoolClosed,             // the pool was closed
  RowNotFound,            // fetch_one found no row
  ColumnNotFound,         // no column of that name
  ColumnIndexOutOfBounds, // no column at that index
  ColumnDecode,           // the column's value cannot be read as the requested type
};

// What the server reported. Fields a backend does not report stay empty.
struct DatabaseErrorInfo {
  Backend backend = Backend::Postgres;
  // SQLSTATE for PostgreSQL and MySQL; the extended result code for SQLite.
  std::string code;
  std::string message;
  // MySQL error number, or the SQLite extended result code.
  std::int64_t number = 0;
  // PostgreSQL only.
  std::string severity = "ERROR";
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> internal_position;
  std::optional<std::string> internal_query;
  std::optional<std::string> where;
  std::optional<std::string> schema;
  std::optional<std::string> table;
  std::optional<std::string> column;
  std::optional<std::string> data_type;
  std::optional<std::string> constraint;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::optional<std::string> routine;
};

class SqlError final : public redact::DriverError, public redact::ErrorObject {
 public:
  static SqlError configuration(std::string message);
  static SqlError io(std::string message);
  static SqlError tls(std::string message);
  static SqlError protocol(std::string message);
  static SqlError database(DatabaseErrorInfo info);
  static SqlError pool_timed_out();
  static SqlError pool_closed();
  static SqlError row_not_found();
  static SqlError column_not_found(std::string name);
  static SqlError column_index_out_of_bounds(std::size_t index, std::size_t len);
  // `column` is the column as the caller named it: an index, or a name (shown quoted).
  static SqlError column_decode(std::string column_debug, std::string reason);

  ErrorKind kind() const { return kind_; }
  // The server's report for a Database error, else nullptr.
  const DatabaseErrorInfo* database_info() const { return db_.get(); }
  // The inner text of the other kinds (the configuration problem, the I/O failure, ...).
  const std::string& detail_text() const { return text_; }

  // redact::DriverError and redact::ErrorObject
  bool is_database_error() const override { return kind_ == ErrorKind::Database; }
  std::string display_text() const override;
  std::string debug_text() const override;
  std::optional<std::string> code() const override;
  std::optional<std::string> constraint_name() const override;
  std::optional<std::string> table_name() const override;
  const redact::ErrorObject* cause() const override { return nullptr; }
  const redact::DriverError* as_driver_error() const override { return this; }

 private:
  SqlError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::string extra_;  // the reason of a decode error
  std::size_t index_ = 0, len_ = 0;
  // Shared by copies (it never changes): the error stays small, and so does every result
  // that may hold one.
  std::shared_ptr<const DatabaseErrorInfo> db_;
};

}  // namespace verided::sql
