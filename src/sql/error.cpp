/*
 * Builds SQL errors and renders them as text. A factory stores a kind with the data that kind
 * needs, and `display_text` and `debug_text` switch on the kind to read it back: the first gives a
 * sentence, the second a structured form with quoted strings. Details reported by a database sit
 * in one record, which both texts and the lookups of code, constraint and table read. A change to
 * what a factory stores must therefore be matched in both switches.
 */
#include "sql/error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::sql {

namespace tf = core::text_forms;

namespace {

// A present but empty string is still wrapped as a value, so it stays distinct from an absent one.
std::string opt_text(const std::optional<std::string>& v) {
  return v ? tf::some_debug(tf::string_debug(*v)) : std::string(tf::kNoneDebug);
}

std::string opt_int(const std::optional<std::int64_t>& v) {
  return v ? tf::some_debug(std::to_string(*v)) : std::string(tf::kNoneDebug);
}

// Matches upper-case words exactly. "ERROR" and any word not listed, such as "fatal" or a
// translated severity, give "Error".
std::string severity_debug(std::string_view s) {
  if (s == "FATAL") return "Fatal";
  if (s == "PANIC") return "Panic";
  if (s == "WARNING") return "Warning";
  if (s == "NOTICE") return "Notice";
  if (s == "DEBUG") return "Debug";
  if (s == "INFO") return "Info";
  if (s == "LOG") return "Log";
  return "Error";
}

std::string pg_debug(const DatabaseErrorInfo& e) {
  std::string position = std::string(tf::kNoneDebug);
  // `position` wins when both positions are set: 15 gives the inner text "Original(15)". An
  // internal position without its query prints an empty quoted string as the query.
  if (e.position) {
    position = tf::some_debug(fmt::format("Original({})", *e.position));
  } else if (e.internal_position) {
    position = tf::some_debug(fmt::format("Internal {{ position: {}, query: {} }}",
                                          *e.internal_position,
                                          tf::string_debug(e.internal_query.value_or(""))));
  }
  // Arguments match the braces by order alone, so a new field needs its argument at the same
  // place. `position` is already formatted and must not be quoted again.
  return fmt::format(
      "PgDatabaseError {{ severity: {}, code: {}, message: {}, detail: {}, hint: {}, "
      "position: {}, where: {}, schema: {}, table: {}, column: {}, data_type: {}, "
      "constraint: {}, file: {}, line: {}, routine: {} }}",
      severity_debug(e.severity), tf::string_debug(e.code), tf::string_debug(e.message),
      opt_text(e.detail), opt_text(e.hint), position, opt_text(e.where), opt_text(e.schema),
      opt_text(e.table), opt_text(e.column), opt_text(e.data_type), opt_text(e.constraint),
      opt_text(e.file), opt_int(e.line), opt_text(e.routine));
}

}  // namespace

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Sqlite: return "SQLite";
    case Backend::Postgres: return "PostgreSQL";
    case Backend::MySql: return "MySQL";
  }
  // Reached only by a value that is none of the three enumerators.
  return "SQLite";
}

// The message is stored without its prefix, which `display_text` adds: `io("the connection is
// closed")` reads "error communicating with database: the connection is closed".
SqlError SqlError::configuration(std::string message) {
  return SqlError(ErrorKind::Configuration, std::move(message));
}
SqlError SqlError::io(std::string message) { return SqlError(ErrorKind::Io, std::move(message)); }
SqlError SqlError::tls(std::string message) { return SqlError(ErrorKind::Tls, std::move(message)); }
SqlError SqlError::protocol(std::string message) {
  return SqlError(ErrorKind::Protocol, std::move(message));
}
SqlError SqlError::database(DatabaseErrorInfo info) {
  SqlError e(ErrorKind::Database, {});
  // The record is const behind a shared pointer, so holders can share it but not change it.
  e.db_ = std::make_shared<const DatabaseErrorInfo>(std::move(info));
  return e;
}
SqlError SqlError::pool_timed_out() { return SqlError(ErrorKind::PoolTimedOut, {}); }
SqlError SqlError::pool_closed() { return SqlError(ErrorKind::PoolClosed, {}); }
SqlError SqlError::row_not_found() { return SqlError(ErrorKind::RowNotFound, {}); }
SqlError SqlError::column_not_found(std::string name) {
  return SqlError(ErrorKind::ColumnNotFound, std::move(name));
}
// Both numbers have the same type, so swapped arguments would still compile. Index 3 with length 2
// displays as "the len is 2, but the index is 3".
SqlError SqlError::column_index_out_of_bounds(std::size_t index, std::size_t len) {
  SqlError e(ErrorKind::ColumnIndexOutOfBounds, {});
  e.index_ = index;
  e.len_ = len;
  return e;
}
// `text_` carries the column and `extra_` the reason. The column is printed as given in the
// display text and quoted only in the debug text.
SqlError SqlError::column_decode(std::string column_debug, std::string reason) {
  SqlError e(ErrorKind::ColumnDecode, std::move(column_debug));
  e.extra_ = std::move(reason);
  return e;
}

std::string SqlError::display_text() const {
  switch (kind_) {
    case ErrorKind::Configuration: return "error with configuration: " + text_;
    case ErrorKind::Io: return "error communicating with database: " + text_;
    case ErrorKind::Tls:
      return "error occurred while attempting to establish a TLS connection: " + text_;
    case ErrorKind::Protocol: return "encountered unexpected or invalid data: " + text_;
    case ErrorKind::Database: {
      // There is no null check: `database` sets `db_` together with this kind, and any other way
      // of making the kind must do the same.
      const auto& e = *db_;
      switch (e.backend) {
        case Backend::Postgres: return "error returned from database: " + e.message;
        case Backend::MySql:
          // Number first, then the code in brackets: 1062, "23000" and "Duplicate entry" give
          // "error returned from database: 1062 (23000): Duplicate entry".
          return fmt::format("error returned from database: {} ({}): {}", e.number, e.code,
                             e.message);
        case Backend::Sqlite:
          return fmt::format("error returned from database: (code: {}) {}", e.number, e.message);
      }
      return "error returned from database: " + e.message;
    }
    case ErrorKind::PoolTimedOut: return "pool timed out while waiting for an open connection";
    case ErrorKind::PoolClosed: return "attempted to acquire a connection on a closed pool";
    case ErrorKind::RowNotFound:
      return "no rows returned by a query that expected to return at least one row";
    case ErrorKind::ColumnNotFound: return "no column found for name: " + text_;
    case ErrorKind::ColumnIndexOutOfBounds:
      return fmt::format("column index out of bounds: the len is {}, but the index is {}", len_,
                         index_);
    case ErrorKind::ColumnDecode:
      return fmt::format("error occurred while decoding column {}: {}", text_, extra_);
  }
  return text_;
}

std::string SqlError::debug_text() const {
  switch (kind_) {
    case ErrorKind::Configuration: return "Configuration(" + tf::string_debug(text_) + ")";
    case ErrorKind::Io:
      return "Io(Custom { kind: Other, error: " + tf::string_debug(text_) + " })";
    case ErrorKind::Tls: return "Tls(" + tf::string_debug(text_) + ")";
    case ErrorKind::Protocol: return "Protocol(" + tf::string_debug(text_) + ")";
    case ErrorKind::Database: {
      const auto& e = *db_;
      switch (e.backend) {
        case Backend::Postgres: return "Database(" + pg_debug(e) + ")";
        case Backend::MySql:
          // An empty code prints as the none mark, in line with `code()`, which gives no value for
          // it.
          return fmt::format("Database(MySqlDatabaseError {{ code: {}, number: {}, message: {} }})",
                             e.code.empty() ? std::string(tf::kNoneDebug)
                                            : tf::some_debug(tf::string_debug(e.code)),
                             e.number, tf::string_debug(e.message));
        case Backend::Sqlite:
          return fmt::format("Database(SqliteError {{ code: {}, message: {} }})", e.number,
                             tf::string_debug(e.message));
      }
      return "Database(" + tf::string_debug(e.message) + ")";
    }
    case ErrorKind::PoolTimedOut: return "PoolTimedOut";
    case ErrorKind::PoolClosed: return "PoolClosed";
    case ErrorKind::RowNotFound: return "RowNotFound";
    case ErrorKind::ColumnNotFound: return "ColumnNotFound(" + tf::string_debug(text_) + ")";
    case ErrorKind::ColumnIndexOutOfBounds:
      return fmt::format("ColumnIndexOutOfBounds {{ index: {}, len: {} }}", index_, len_);
    case ErrorKind::ColumnDecode:
      // The field labelled index holds the column text, not a number.
      return fmt::format("ColumnDecode {{ index: {}, source: {} }}", tf::string_debug(text_),
                         tf::string_debug(extra_));
  }
  return text_;
}

// Gives nothing for errors of other kinds and for a database error whose code is empty; `number`
// does not stand in for it.
std::optional<std::string> SqlError::code() const {
  if (!db_ || db_->code.empty()) return std::nullopt;
  return db_->code;
}
// Unlike in `code`, an empty name is passed on as it is.
std::optional<std::string> SqlError::constraint_name() const {
  return db_ ? db_->constraint : std::nullopt;
}
std::optional<std::string> SqlError::table_name() const { return db_ ? db_->table : std::nullopt; }

}  // namespace verided::sql
