// Redaction of SQL driver errors before they are logged, returned or raised:
// the text keeps the error kind, code, constraint and table names and the
// server's fixed wording, and loses row values (duplicate keys, key details,
// failing rows, unparsable values, the literals of an echoed statement) and
// password literals, each removed span replaced by REDACTION_MARKER (a password
// by kPasswordMarker). URLs lose their credentials, query and fragment, and the
// paths of non-database errors are masked. Also classifies integrity-constraint
// violations by SQLSTATE. Pure functions, safe on any number of threads; the fixed
// patterns are compiled once on first use.
//
// Operations returning std::optional<std::string> give nullopt for "unchanged":
// the caller goes on with its input and nothing was copied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "redact/driver_error.hpp"

namespace verided::redact {

// The kind of an integrity-constraint violation; the numbers are stored by the
// database framework and must not change.
enum class ConstraintKind : std::uint8_t {
  Unique = 0,
  ForeignKey = 1,
  NotNull = 2,
  Check = 3,
  Exclusion = 4,
  Restrict = 5,
  Other = 6,
};

// What is read of a database error; every field is copied from the driver error.
struct DriverErrorParts {
  std::optional<std::string> constraint;
  std::optional<std::string> table;
  std::optional<std::string> code;

  friend bool operator==(const DriverErrorParts&, const DriverErrorParts&) = default;
};

// The redacted display text of `error`, with URLs masked, and paths masked too
// when it is not a database error.
std::string redact_driver_error(const DriverError& error);

// The same, made from the debug rendering of `error`.
std::string redact_driver_error_debug(const DriverError& error);

namespace driver_error_redact {

inline constexpr std::string_view REDACTION_MARKER = "<redacted-by-redact_driver_error>";

// Redacts a driver message. With a code of class 22 (data exception) the quoted
// values go; with class 23 (integrity violation) the detail values and everything
// from the key value or first "(" on; otherwise the known value shapes only.
// `debug_form` tells that `text` is a debug rendering.
std::optional<std::string> redact_driver_message(std::string_view text,
                                                 std::optional<std::string_view> code,
                                                 bool debug_form);

// Replaces the values of MySQL duplicate-entry messages and PostgreSQL key and
// failing-row details, and cuts the text after such an opening whose closing
// delimiter never comes. Texts that hold none of the openings are not scanned by
// any pattern.
std::optional<std::string> apply_redaction_patterns(std::string_view text);

// nullopt for every driver error that is not a database error.
std::optional<DriverErrorParts> database_error_parts(const DriverError& error);

// The kind of an SQLSTATE of class 23; nullopt for other codes.
std::optional<ConstraintKind> constraint_kind_from_sqlstate(std::string_view code);

// The redacted display text of any error: a driver error as redact_driver_error,
// any other through apply_redaction_patterns and URL masking.
std::string redact_error_text(const ErrorObject& error);

// The redacted texts of the causes of `error` (not of `error` itself), each after
// " -> ", up to and including the first driver error in the chain.
std::string redact_error_sources(const ErrorObject& error);

// Replaces the double-quoted value after each occurrence of each opener (which
// ends with the opening quote); an unterminated value is replaced to the end.
std::optional<std::string> redact_quoted_fields(std::string_view text,
                                                std::span<const std::string_view> openers);

// Replaces everything between the first and the last `quote`, or everything after
// a lone one.
std::optional<std::string> redact_quote_span(std::string_view text, char quote);

// Masks the string literals of the statement text a database echoes in a syntax error:
// MySQL's "near '<statement text>' at line N" (single- and double-quoted literals), and the
// token of PostgreSQL's `at or near "<token>"` and SQLite's `near "<token>": ...` and
// `unrecognized token: "<token>"` (single-quoted literals), in display and debug texts alike. Each literal's content
// becomes REDACTION_MARKER; a literal the echo cuts off loses the rest of the echo.
std::optional<std::string> redact_statement_echo(std::string_view text);

// Keeps the text up to and including the first ")=(" and puts the marker after it.
std::optional<std::string> truncate_after_key_opening(std::string_view text);

}  // namespace driver_error_redact
}  // namespace verided::redact
