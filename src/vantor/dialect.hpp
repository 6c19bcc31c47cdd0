// The SQL dialects the database framework speaks, and identifier quoting per dialect.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor {

enum class Dialect { Postgres, MySql, Sqlite };

namespace dialect {

// The identifier, checked with model::validate_sql_identifier, between back quotes on
// MySQL and double quotes elsewhere. Nothing inside is escaped: a valid identifier holds
// neither quote character.
Result<std::string, VantorError> quote_identifier(std::string_view identifier, Dialect dialect);

// The same quoted identifier appended to `out`, which is left as it was on a refusal:
// statement builders write their text in one buffer.
Result<void, VantorError> append_quoted(std::string& out, std::string_view identifier, Dialect dialect);

// Every name quoted, in order; the first invalid name's error instead of a partial list.
Result<std::vector<std::string>, VantorError> quote_identifier_list(const std::vector<std::string>& identifiers,
                                                                   Dialect dialect);

}  // namespace dialect

}  // namespace verided::vantor
