// The Delete body: one DELETE (or, with a soft-delete marker, an UPDATE of the marker) of
// the row under a key or of the rows a filter selects, inside the call's tenant scope and
// reaching only rows at or below the caller's row clearance. No read-back.
#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using crud_node::BuiltStatement;
using workflow::NodeError;

struct DeletePlan {
  BuiltStatement statement;
  bool soft = false;
};

// The key form when a key input is present (a filter is then ignored), else the filter form.
Result<DeletePlan, NodeError> delete_plan(const NodeCall& call) {
  const model::ModelDefinition& m = *call.model;
  if (const core::Value* key = call.inputs.find(m.primary_key_column())) {
    auto built = query::build_delete_by_pk_sql(m, *key);
    if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
    return DeletePlan{std::move(built->statement), built->soft};
  }
  const core::Value* filter = call.inputs.find("filter");
  if (!filter) return std::unexpected(NodeError::missing_input("id or filter"));
  auto built = query::build_delete_by_filter_sql(m, *filter);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  return DeletePlan{std::move(*built), m.soft_delete_field() != nullptr};
}

Result<DeletePlan, NodeError> scoped_delete_plan(const NodeCall& call) {
  VERIDED_TRY(plan, delete_plan(call));
  VERIDED_TRY(scoped, crud_node::intercept_if_scoped(std::move(plan->statement), call));
  VERIDED_TRY(bounded, crud_node::bound_by_clearance(std::move(*scoped), call));
  plan->statement = std::move(*bounded);
  return plan;
}

}  // namespace

async::Task<workflow::NodeResult> run_delete(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(plan, scoped_delete_plan(call));
  crud_node::log_statement(call, plan->statement.sql, {{"soft_delete", plan->soft ? "true" : "false"}});
  VERIDED_CO_TRY(text, crud_node::translated_and_proven(plan->statement.sql, m, call.clearance));

  auto executing = call.pool.execute(connection::bound_untyped(std::move(*text), plan->statement.values));
  auto done = co_await std::move(executing);
  if (!done) co_return std::unexpected(crud_node::node_error_from_driver("delete failed", std::move(done.error())));
  co_return core::ValueMap{{"deleted_count", static_cast<std::int64_t>(done->rows_affected)},
                           {"soft_deleted", plan->soft}};
}

}  // namespace verided::vantor::nodes
