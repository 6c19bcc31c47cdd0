// The Update body: one UPDATE of a patch over the rows a filter (or a key) selects,
// inside the call's tenant scope and reaching only rows at or below the caller's row
// clearance. A null or empty filter updates every row in that scope. No read-back.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/scoped_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using core::ValueMap;
using crud_node::BuiltStatement;
using workflow::NodeError;

struct UpdateShape {
  Value filter;
  Value patch;
};

// Every input that is neither "filter", "fields" nor the key, into `patch`.
void add_flat_entries(ValueMap& patch, const ValueMap& inputs, std::string_view key_column) {
  for (const auto& [name, value] : inputs) {
    if (name == "filter" || name == "fields" || name == key_column) continue;
    patch.insert(name, value);
  }
}

Result<UpdateShape, NodeError> filter_form(const ValueMap& inputs, const Value& filter, std::string_view key_column) {
  const Value* fields = inputs.find("fields");
  if (fields && fields->is_object()) return UpdateShape{filter, *fields};
  if (fields && !fields->is_null())
    return std::unexpected(NodeError::execution_failed(
        fmt::format("update: 'fields' must be an object, got {}", fields->debug())));
  ValueMap patch;
  add_flat_entries(patch, inputs, key_column);
  if (patch.empty()) return std::unexpected(NodeError::missing_input("fields"));
  return UpdateShape{filter, Value(std::move(patch))};
}

// The key addresses one row: an object or array there would be read as filter operators
// on the key column and widen the update to every row they match.
Result<UpdateShape, NodeError> key_form(const ValueMap& inputs, const model::ModelDefinition& m) {
  const std::string_view key_column = m.primary_key_column();
  const Value* key = inputs.find(key_column);
  if (!key) return std::unexpected(NodeError::missing_input("filter"));
  if (key->is_object() || key->is_array())
    return std::unexpected(NodeError::execution_failed(fmt::format(
        "update: the key '{}' addresses a single row and must be a scalar, got {}; an {} in that position would be "
        "read as a filter operator and widen the update",
        key_column, key->is_object() ? "object" : "array", key->is_object() ? "object" : "array")));
  ValueMap patch;
  if (const Value* fields = inputs.find("fields"); fields && fields->is_object()) patch = fields->as_object();
  add_flat_entries(patch, inputs, key_column);
  if (patch.empty()) return std::unexpected(NodeError::missing_input("fields"));
  return UpdateShape{Value(ValueMap{{std::string(key_column), *key}}), Value(std::move(patch))};
}

Result<UpdateShape, NodeError> update_shape(const ValueMap& inputs, const model::ModelDefinition& m) {
  if (const Value* filter = inputs.find("filter")) return filter_form(inputs, *filter, m.primary_key_column());
  return key_form(inputs, m);
}

Result<BuiltStatement, NodeError> update_statement(const NodeCall& call, const UpdateShape& shape) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_TRY(guard, crud_node::check_tenant_column(m, call.scope));
  auto built = query::build_update_sql(m, shape.filter, shape.patch, *guard, query::ClassificationInPatch::Strip);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  if (call.scope) {
    VERIDED_TRY(scoped, crud_node::run_intercepted_sql_typed(std::move(*built), *call.scope, m));
    built = std::move(*scoped);
  }
  return crud_node::bound_by_clearance(std::move(*built), call);
}

}  // namespace

async::Task<workflow::NodeResult> run_update(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(shape, update_shape(call.inputs, m));
  VERIDED_CO_TRY(statement, update_statement(call, *shape));
  crud_node::log_statement(call, statement->sql);
  VERIDED_CO_TRY(text, crud_node::translated_and_proven(statement->sql, m, call.clearance));

  auto executing = call.pool.execute(connection::bound_typed(std::move(*text), statement->values, statement->hints));
  auto done = co_await std::move(executing);
  if (!done) co_return std::unexpected(crud_node::node_error_from_driver("update failed", std::move(done.error())));
  co_return ValueMap{{"updated_count", static_cast<std::int64_t>(done->rows_affected)}};
}

}  // namespace verided::vantor::nodes
