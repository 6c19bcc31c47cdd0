#include "vantor/dialect.hpp"

#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::dialect {

Result<std::string, VantorError> quote_identifier(std::string_view identifier, Dialect dialect) {
  if (auto ok = model::validate_sql_identifier(identifier); !ok) return unexpected(ok.error());
  const char quote = dialect == Dialect::MySql ? '`' : '"';
  std::string out;
  out.reserve(identifier.size() + 2);
  out.push_back(quote);
  out.append(identifier);
  out.push_back(quote);
  return out;
}

}  // namespace verided::vantor::dialect
