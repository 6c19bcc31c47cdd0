/*
 * Wraps an SQL expression in the dialect's numeric cast and reduces PostgreSQL type names to one
 * spelling, so that plain string equality can compare them.
 */
#include "vantor/sql_text/type_names.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace verided::vantor {

std::string query::cast_numeric(Dialect dialect, std::string_view expression, bool floating) {
  switch (dialect) {
    case Dialect::Sqlite: return std::string(expression);
    // The :: cast binds tighter than arithmetic, so an expression like a + b must come
    // parenthesised or only b is cast.
    case Dialect::Postgres: return fmt::format("{}::{}", expression, floating ? "float8" : "bigint");
    case Dialect::MySql: return fmt::format("CAST({} AS {})", expression, floating ? "DOUBLE" : "SIGNED");
  }
  return std::string(expression);
}

std::string pg_types::canonical_type_name(std::string_view name) {
  std::string out(core::utf8::trim_white_space(name));
  // " INT8 " becomes "int8" here and "bigint" below; a name without an alias, such as "text",
  // passes through as it is.
  for (char& c : out) c = core::ascii_lower(c);
  if (out == "int8") return "bigint";
  if (out == "bool") return "boolean";
  if (out == "float8") return "double precision";
  if (out == "timestamp") return "timestamp without time zone";
  if (out == "timestamptz") return "timestamp with time zone";
  return out;
}

bool pg_types::same_type_name(std::string_view a, std::string_view b) {
  return canonical_type_name(a) == canonical_type_name(b);
}

}  // namespace verided::vantor
