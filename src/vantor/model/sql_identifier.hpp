// SQL identifiers: the framework writes table, column and tenant-column names into
// statement text, never binds them, so every such name passes one strict check first.
// A name refused as an identifier never appears in errors or logs; `identifier_fingerprint`
// stands in for it. A field name that is merely not one of the model's is shown as given
// (`shown_name`): it is not a secret, and the misspelling is what the caller needs to see.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::model {

// The longest identifier accepted, in bytes (PostgreSQL's limit), for every dialect.
inline constexpr std::size_t kMaxIdentifierLength = 63;

// True when the text is not empty and matches [a-zA-Z_][a-zA-Z0-9_]* (no length check).
bool is_sql_identifier(std::string_view text);

// True when the text is an identifier of 1 to 63 bytes: what validate_sql_identifier accepts.
bool is_valid_sql_identifier(std::string_view text);

// Accepts a text of 1 to 63 bytes matching [a-zA-Z_][a-zA-Z0-9_]*; otherwise
// InvalidIdentifier with the first rule that fails: empty, too long (counted in bytes),
// invalid characters. No message contains the identifier.
Result<void, VantorError> validate_sql_identifier(std::string_view identifier);

// A name the caller gave for `what` ("table name", "field name"): 1 to 63 bytes matching
// [a-zA-Z_][a-zA-Z0-9_]*, else InvalidIdentifier "{what} must be a valid SQL identifier
// ({fingerprint}, must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)".
Result<void, VantorError> check_named_identifier(std::string_view what, std::string_view name);

// The text check_named_identifier refuses `name` with.
std::string named_identifier_refusal(std::string_view what, std::string_view name);

// "len=" + the byte length + "+h=" + eight lower-case hex digits: the low 32 bits of
// SipHash-1-3 (zero key) over the bytes followed by one 0xFF byte.
std::string identifier_fingerprint(std::string_view identifier);

// A caller-given name as a message shows it: in single quotes, with quotes, backslashes,
// control characters and bytes that are not UTF-8 escaped as in a debug form, and cut after
// 128 bytes with its length added ("'titel'", "'aaa…'... (4096 bytes)").
std::string shown_name(std::string_view name);

}  // namespace verided::vantor::model
