/*
 * Quotes SQL identifiers for a dialect, with one appending routine that validates and quotes, and
 * two wrappers that build a string or a list on it.
 */
#include "vantor/dialect.hpp"

#include "core/result_try.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::dialect {

Result<void, VantorError> append_quoted(std::string& out, std::string_view identifier, Dialect dialect) {
  // Validation precedes the first write, so a refusal leaves nothing in the buffer to undo.
  if (auto ok = model::validate_sql_identifier(identifier); !ok) return unexpected(ok.error());
  const char quote = dialect == Dialect::MySql ? '`' : '"';
  out.push_back(quote);
  out.append(identifier);
  out.push_back(quote);
  return {};
}

Result<std::string, VantorError> quote_identifier(std::string_view identifier, Dialect dialect) {
  std::string out;
  // Two extra characters for the quotes: a 5-character name needs 7.
  out.reserve(identifier.size() + 2);
  if (auto ok = append_quoted(out, identifier, dialect); !ok) return unexpected(ok.error());
  return out;
}

Result<std::vector<std::string>, VantorError> quote_identifier_list(const std::vector<std::string>& identifiers,
                                                                   Dialect dialect) {
  std::vector<std::string> out;
  out.reserve(identifiers.size());
  for (const auto& name : identifiers) {
    // The first refusal returns from here, and the names already quoted are discarded with the
    // local vector.
    VERIDED_TRY(quoted, quote_identifier(name, dialect));
    out.push_back(std::move(*quoted));
  }
  return out;
}

}  // namespace verided::vantor::dialect
