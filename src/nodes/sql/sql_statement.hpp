// What the SQL statement nodes share: the parameter style of a statement and the rewriting of
// `:name` placeholders into the `$n` form the driver layer binds, statement arguments from a
// list of workflow values, and the conversion of result rows into workflow values by the
// layer's normalised column type names. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"
#include "workflow/node.hpp"

#include "sql/text_spans.hpp"

namespace verided::nodes::sql_nodes {

// In the order of SQLQueryNode's `param_style` words, whose positions name them.
enum class ParamStyle { Auto, Positional, Named };

// Whether the statement names a parameter: some ':' followed by an ASCII letter or '_' in
// the statement's code, as the backend reads it (sql/text_spans.hpp): never inside a
// literal, a quoted name, a dollar-quoted body or a comment, never after another ':'.
bool uses_named_params(std::string_view sql, sql::Backend backend);
bool uses_named_params(std::string_view sql, const sql::text_spans::Lexicon& lexicon);

// Whether the statement's named parameters stand where they stand whichever way a MySQL
// session reads backslashes (sql_mode with or without NO_BACKSLASH_ESCAPES): when not, only
// the session the statement runs on can tell which ':x' are parameters. Always true on the
// other backends.
bool named_params_alike_in_every_session(std::string_view sql, sql::Backend backend);

// Writes `$1`, `$2`, ... in place of each `:name` of the statement's code (what
// uses_named_params finds; everything else is copied as written) and appends the named value
// to `arguments` once per occurrence. A name without a value in `params` (or no Object at
// all) is InvalidInput on "params".
Result<std::string, workflow::NodeError> rewrite_named_params(std::string_view sql, const core::Value* params,
                                                              std::vector<sql::Value>& arguments,
                                                              const sql::text_spans::Lexicon& lexicon);
Result<std::string, workflow::NodeError> rewrite_named_params(std::string_view sql, const core::Value* params,
                                                              std::vector<sql::Value>& arguments,
                                                              sql::Backend backend);

// The statement and its arguments as the style decides (auto decides from the text), the text
// read as the backend's default session reads it, or as `lexicon` says one session does.
Result<sql::Query, workflow::NodeError> prepare_statement(std::string sql, ParamStyle style,
                                                          const core::Value* params, sql::Backend backend);
Result<sql::Query, workflow::NodeError> prepare_statement(std::string sql, ParamStyle style,
                                                          const core::Value* params,
                                                          const sql::text_spans::Lexicon& lexicon);

// Rows converted to Objects by column type, the first `limit` of them, and the column names
// of the first row.
struct ConvertedRows {
  core::Array rows;
  core::Array columns;
};
ConvertedRows convert_rows(const std::vector<sql::Row>& rows, std::optional<std::uint64_t> limit);

}  // namespace verided::nodes::sql_nodes
