#include "vantor/connection/insert_text.hpp"

#include <utility>

#include "vantor/connection/raw_sql.hpp"

namespace verided::vantor::connection {

Result<sql::Query, VantorError> InsertText::bind(const model::ModelDefinition& model,
                                                 const core::ValueMap& record) const {
  sql::Query statement(text);
  statement.params().reserve(plan.size());
  auto written = plan.write_values(
      model, record, [&](const core::Value& value, std::uint8_t hint) { bind_value_typed(statement, value, hint); });
  if (!written) return std::unexpected(std::move(written.error()));
  return statement;
}

}  // namespace verided::vantor::connection
