// Hand-made driver errors whose texts look like those of the PostgreSQL, MySQL and
// SQLite back-ends, for the redaction tests. The SQL driver layer will provide the
// real ones.
#pragma once

#include "core/text_forms.hpp"
#include <optional>
#include <string>
#include <utility>

#include "redact/driver_error.hpp"

namespace verided::redact::testing {

// The structs below quote their values through this one function, so a given text looks the same
// in each debug form.
inline std::string debug_quoted(std::string_view text) {
  return verided::core::text_forms::string_debug(text);
}

// Quotes the text first and wraps it second; an absent value gives the bare none form, without
// quotes.
inline std::string debug_option(const std::optional<std::string>& value) {
  return value ? verided::core::text_forms::some_debug(debug_quoted(*value))
               : std::string(verided::core::text_forms::kNoneDebug);
}

// A PostgreSQL server error.
struct PgError final : DriverError {
  // The underscore leaves the plain name free for code(). The struct declares no constructor, so a
  // test creates it and then sets the fields it needs.
  std::string code_;
  std::string message;
  // Appears in debug_text() alone. The table and the constraint are also offered by their own
  // accessors, while display_text() shows nothing but the message.
  std::optional<std::string> detail;
  std::optional<std::string> table;
  std::optional<std::string> constraint;

  bool is_database_error() const override { return true; }
  std::string display_text() const override { return "error returned from database: " + message; }
  // Mixes the fields with fixed text: the schema, file, line and routine stay the same whatever
  // the test sets, so only the code, message, detail, table and constraint vary.
  std::string debug_text() const override {
    return "Database(PgDatabaseError { severity: Error, code: " + debug_quoted(code_) +
           ", message: " + debug_quoted(message) + ", detail: " + debug_option(detail) +
           ", hint: None, position: None, where: None, schema: Some(\"public\"), table: " +
           debug_option(table) + ", column: None, data_type: None, constraint: " +
           debug_option(constraint) + ", file: Some(\"nbtinsert.c\"), line: Some(664), "
           "routine: Some(\"_bt_check_unique\") })";
  }
  std::optional<std::string> code() const override { return code_; }
  std::optional<std::string> constraint_name() const override { return constraint; }
  std::optional<std::string> table_name() const override { return table; }
};

// A MySQL server error: error number, SQLSTATE and message.
struct MySqlError final : DriverError {
  int number = 0;
  std::string sqlstate;
  std::string message;

  MySqlError(int n, std::string state, std::string text)
      : number(n), sqlstate(std::move(state)), message(std::move(text)) {}

  bool is_database_error() const override { return true; }
  std::string display_text() const override {
    // With 1062, "23000" and "Duplicate entry" this reads "error returned from database: 1062
    // (23000): Duplicate entry".
    return "error returned from database: " + std::to_string(number) + " (" + sqlstate +
           "): " + message;
  }
  std::string debug_text() const override {
    return "Database(MySqlDatabaseError { code: Some(" + debug_quoted(sqlstate) +
           "), number: " + std::to_string(number) + ", message: " + debug_quoted(message) + " })";
  }
  // The SQLSTATE, not the error number; the number is found in the two texts and in its field.
  std::optional<std::string> code() const override { return sqlstate; }
  // No constraint or table is reported, even when the message names one, so such a name can be
  // found only in the text.
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
};

// An SQLite error: its code is the extended result code, not an SQLSTATE.
struct SqliteError final : DriverError {
  int extended_code = 0;
  std::string message;

  SqliteError(int code, std::string text) : extended_code(code), message(std::move(text)) {}

  bool is_database_error() const override { return true; }
  std::string display_text() const override {
    // With 2067 and "UNIQUE constraint failed: users.email" this reads "error returned from
    // database: (code: 2067) UNIQUE constraint failed: users.email".
    return "error returned from database: (code: " + std::to_string(extended_code) + ") " + message;
  }
  std::string debug_text() const override {
    return "Database(SqliteError { code: " + std::to_string(extended_code) +
           ", message: " + debug_quoted(message) + " })";
  }
  // The number as decimal text, for example "2067", because the interface returns codes as
  // strings.
  std::optional<std::string> code() const override { return std::to_string(extended_code); }
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
};

// One of the driver's own errors (I/O, pool time-out, configuration, ...).
struct OtherDriverError final : DriverError {
  // The two texts are independent: the test supplies both, and neither is derived from the other.
  std::string display;
  std::string debug;

  OtherDriverError(std::string d, std::string g) : display(std::move(d)), debug(std::move(g)) {}
  // Sets this error apart from the three server errors above, which answer true; in keeping with
  // that, it has no code, constraint or table.
  bool is_database_error() const override { return false; }
  std::string display_text() const override { return display; }
  std::string debug_text() const override { return debug; }
  std::optional<std::string> code() const override { return std::nullopt; }
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
};

// An error of some other module, optionally wrapping a cause.
struct ChainError final : ErrorObject {
  std::string text;
  // Neither pointer is owned, so the test must keep the cause and the driver error alive for as
  // long as this object is used.
  const ErrorObject* source = nullptr;
  const DriverError* driver = nullptr;

  ChainError(std::string t, const ErrorObject* cause, const DriverError* as_driver = nullptr)
      : text(std::move(t)), source(cause), driver(as_driver) {}

  // When a driver error is attached its text replaces `text`, which is then not shown. Attaching
  // one does not make it the cause: cause() returns only what was passed as such.
  std::string display_text() const override { return driver ? driver->display_text() : text; }
  const ErrorObject* cause() const override { return source; }
  const DriverError* as_driver_error() const override { return driver; }
};

}  // namespace verided::redact::testing
