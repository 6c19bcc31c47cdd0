/*
 * Turns a planned INSERT and a record into a statement ready to send; bind starts from an empty
 * statement and leaves the work to bind_into, which can also refill a statement used before.
 */
#include "vantor/connection/insert_text.hpp"

#include <utility>

#include "vantor/connection/raw_sql.hpp"

namespace verided::vantor::connection {

Result<sql::Query, VantorError> InsertText::bind(const model::ModelDefinition& model,
                                                 const core::ValueMap& record) const {
  sql::Query statement{std::string()};
  if (auto bound = bind_into(statement, model, record); !bound) return std::unexpected(std::move(bound.error()));
  return statement;
}

Result<void, VantorError> InsertText::bind_into(sql::Query& statement, const model::ModelDefinition& model,
                                               const core::ValueMap& record) const {
  if (statement.sql() != text) statement.sql().assign(text);
  // The arguments of the statement before are overwritten in place.
  std::vector<sql::Value>& arguments = statement.params();
  // One slot for each planned value: surplus arguments of a longer earlier statement are dropped
  // and missing ones added before the callback fills them by position, in the order the plan
  // writes them.
  arguments.resize(plan.size());
  std::size_t next = 0;
  auto written = plan.write_values(model, record, [&](const core::Value& value, std::uint8_t hint) {
    set_value_typed(arguments[next++], value, hint);
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace verided::vantor::connection
