// What redaction needs to know of errors. DriverError is the error of the SQL
// driver layer as redaction reads it: whether the database server reported it,
// its display and debug texts, and the server's code, constraint and table.
// ErrorObject is any error with a display text and an optional cause, so that
// whole cause chains can be redacted. Implementations must be safe to read from
// several threads at once, as plain immutable error values are.
#pragma once

#include <optional>
#include <string>

namespace verided::redact {

class DriverError {
 public:
  virtual ~DriverError() = default;

  // True for an error reported by the database server; false for the driver's
  // other kinds (I/O, TLS, protocol, pool time-out, decode, configuration, ...).
  virtual bool is_database_error() const = 0;

  // The error as the driver renders it for people.
  virtual std::string display_text() const = 0;

  // The debug rendering: fields as "name: value", texts in double quotes with
  // '"' and '\' escaped by a backslash, optional values as "Some(...)" or "None".
  virtual std::string debug_text() const = 0;

  // For a database error: the error code (an SQLSTATE for PostgreSQL and MySQL),
  // the violated constraint and the table, when the server reported them.
  virtual std::optional<std::string> code() const = 0;
  virtual std::optional<std::string> constraint_name() const = 0;
  virtual std::optional<std::string> table_name() const = 0;
};

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;

  virtual std::string display_text() const = 0;

  // The underlying cause, or nullptr. It lives as long as this error.
  virtual const ErrorObject* cause() const = 0;

  // This error as a driver error, or nullptr when it is not one.
  virtual const DriverError* as_driver_error() const { return nullptr; }
};

}  // namespace verided::redact
