// The Read body: one row by key, inside the call's tenant scope and bounded by the
// caller's row clearance. Fields are returned as stored: masking of classified fields
// belongs to the express API.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using crud_node::BuiltStatement;
using workflow::NodeError;

// The key read of the call, intercepted, bounded and logged; the text before translation.
Result<BuiltStatement, NodeError> read_statement(const NodeCall& call, const core::Value& key, bool include_deleted) {
  auto built = query::build_read_by_pk_sql(*call.model, key, include_deleted);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  VERIDED_TRY(scoped, crud_node::intercept_if_scoped(std::move(*built), call));
  return crud_node::bound_by_clearance(std::move(*scoped), call);
}

}  // namespace

async::Task<workflow::NodeResult> run_read(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(key, crud_node::key_input(call.inputs, m));
  VERIDED_CO_TRY(include_deleted, crud_node::flag_input(call.inputs, "include_deleted"));
  VERIDED_CO_TRY(statement, read_statement(call, *key, *include_deleted));
  crud_node::log_statement(call, statement->sql);
  VERIDED_CO_TRY(text, crud_node::translated_and_proven(statement->sql, m, call.clearance));

  auto fetching = call.pool.fetch_optional(connection::bound_untyped(std::move(*text), statement->values));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(crud_node::node_error_from_driver("read failed", std::move(row.error())));
  if (!*row) co_return core::ValueMap{{"record", core::Value()}, {"found", false}};
  VERIDED_CO_TRY(record, crud_node::row_to_model_record(**row, m, call.scope));
  co_return crud_node::outputs("record", std::move(*record), "found", true);
}

}  // namespace verided::vantor::nodes
