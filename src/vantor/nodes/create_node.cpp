// The Create body: one INSERT from the inputs, the new key, and the row read back on the
// same connection. Fields are returned as stored: masking of classified fields belongs to
// the express API; the read-back is bounded by the caller's row clearance only.
#include "core/result_try.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using crud_node::BuiltStatement;
using workflow::NodeError;

// The INSERT of the inputs; under a binding the tenant comes from the binding, never
// from the record.
Result<BuiltStatement, NodeError> create_statement(const NodeCall& call) {
  const std::optional<std::string> left_out =
      call.scope ? std::optional<std::string>(call.scope->column_name) : std::nullopt;
  auto built = query::build_insert_sql(*call.model, call.inputs, left_out);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  if (!call.scope) return std::move(*built);
  return crud_node::upsert_with_conflict_guard(std::move(*built), *call.scope, *call.model);
}

constexpr std::string_view kCreatedRowNotVisible =
    "create on model '{}': the row inserted under primary key {} is not visible to the tenant scope it was written "
    "with. Refusing to report success for a row no tenant-scoped read can see.";

}  // namespace

async::Task<workflow::NodeResult> run_create(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  if (m.row_classified)
    co_return std::unexpected(crud_node::node_error_from_vantor(VantorError::RowClassificationRequired{m.name}));
  VERIDED_CO_TRY(statement, create_statement(call));
  crud_node::log_statement(call, statement->sql);

  auto acquiring = call.pool.acquire();
  auto connection = co_await std::move(acquiring);
  if (!connection)
    co_return std::unexpected(
        crud_node::node_error_from_driver("failed to acquire connection", std::move(connection.error())));
  VERIDED_CO_TRY(text, crud_node::translated(statement->sql, m));
  auto inserting = crud_node::insert_returning_key(*connection, m, call.inputs, std::move(*text),
                                                   std::move(statement->values), std::move(statement->hints));
  VERIDED_CO_TRY(key, co_await std::move(inserting));

  auto reading = crud_node::read_back(*connection, call, *key, "failed to fetch created row", kCreatedRowNotVisible);
  VERIDED_CO_TRY(record, co_await std::move(reading));
  co_return crud_node::outputs("record", std::move(*record), "id", std::move(*key));
}

}  // namespace verided::vantor::nodes
