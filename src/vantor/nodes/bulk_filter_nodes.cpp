// The BulkUpdate and BulkDelete bodies: rows chosen by filters (or, for a delete, by keys)
// changed within the call's tenant and only where their row classification is within
// the caller's clearance. BulkUpdate applies its items in one transaction that the first
// failure abandons whole; BulkDelete is one statement.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/express/express.hpp"
#include "vantor/nodes/bulk_steps.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using crud_node::BuiltStatement;
using workflow::NodeError;

// The item's filter and patch, refused in the order the item is read.
Result<std::pair<const Value*, const Value*>, NodeError> update_item(const Value& item) {
  if (!item.is_object())
    return std::unexpected(
        NodeError::invalid_input("items", "array of objects with filter and fields", "non-object item"));
  const Value* filter = item.as_object().find("filter");
  if (!filter)
    return std::unexpected(NodeError::invalid_input("items", "object with 'filter' key", "object without 'filter'"));
  const Value* fields = item.as_object().find("fields");
  if (!fields)
    return std::unexpected(NodeError::invalid_input("items", "object with 'fields' key", "object without 'fields'"));
  return std::pair{filter, fields};
}

// Confined to the call's tenant, then to the rows the caller's clearance reaches.
Result<BuiltStatement, NodeError> confined(const NodeCall& call, BuiltStatement statement, bool typed) {
  if (call.scope) {
    VERIDED_TRY(scoped, typed ? crud_node::run_intercepted_sql_typed(std::move(statement), *call.scope, *call.model)
                              : crud_node::run_intercepted_sql(std::move(statement), *call.scope, *call.model));
    statement = std::move(*scoped);
  }
  return crud_node::bound_by_clearance(std::move(statement), call);
}

// One item's UPDATE, ready to run: the protected tenant column, the statement, its
// confinement, translation and binding with the hints.
Result<sql::Query, NodeError> item_update(const NodeCall& call, const Value& filter, const Value& fields) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_TRY(protected_column, crud_node::check_tenant_column(m, call.scope));
  auto built = query::build_update_sql(m, filter, fields, *protected_column, query::ClassificationInPatch::Strip);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  VERIDED_TRY(statement, confined(call, std::move(*built), true));
  VERIDED_TRY(text, crud_node::translated(statement->sql, m));
  return connection::bound_typed(std::move(*text), statement->values, statement->hints);
}

async::Task<Result<std::uint64_t, NodeError>> affected_rows(sql::Connection& connection, sql::Query query,
                                                            std::string_view context) {
  auto running = connection.rows_affected(std::move(query));
  auto affected = co_await std::move(running);
  if (!affected) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(affected.error())));
  co_return *affected;
}

// The delete statement: by the "ids" array when there is one, else by the "filter".
Result<BuiltStatement, NodeError> delete_statement(const NodeCall& call, const Value* ids, const Value* filter) {
  auto built = ids ? query::build_bulk_delete_sql(*call.model, ids->as_array())
                   : query::build_delete_by_filter_sql(*call.model, *filter);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  return confined(call, std::move(*built), false);
}

}  // namespace

async::Task<workflow::NodeResult> run_bulk_update(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(list, items_input(call.inputs));
  const core::Array& items = **list;

  auto beginning = begin_batch(call.pool, "bulk update begin failed");
  VERIDED_CO_TRY(transaction, co_await std::move(beginning));
  std::uint64_t updated = 0;
  for (const Value& item : items) {
    VERIDED_CO_TRY(parts, update_item(item));
    VERIDED_CO_TRY(query, item_update(call, *parts->first, *parts->second));
    auto running = affected_rows(transaction->connection(), std::move(*query), "bulk update item failed");
    VERIDED_CO_TRY(affected, co_await std::move(running));
    updated += *affected;
  }
  auto committing = commit_batch(std::move(*transaction), "bulk update commit failed");
  if (auto committed = co_await std::move(committing); !committed) co_return std::unexpected(std::move(committed.error()));

  // Rows, not items, are counted: items that each match several rows report a negative
  // failed count, as the outcome record allows.
  const auto attempted = static_cast<std::int64_t>(items.size());
  const auto succeeded = static_cast<std::int64_t>(updated);
  express::report_bulk_outcome("bulk_update", m.name, attempted, succeeded, attempted - succeeded, std::nullopt);
  co_return core::ValueMap{{"updated_count", succeeded}};
}

async::Task<workflow::NodeResult> run_bulk_delete(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  const Value* ids = call.inputs.find("ids");
  if (ids && !ids->is_array()) ids = nullptr;
  const Value* filter = ids ? nullptr : call.inputs.find("filter");
  if (!ids && !filter) co_return std::unexpected(NodeError::missing_input("ids or filter"));
  if (ids && ids->as_array().empty()) co_return core::ValueMap{{"deleted_count", 0}};

  VERIDED_CO_TRY(statement, delete_statement(call, ids, filter));
  crud_node::log_statement(call, statement->sql);
  VERIDED_CO_TRY(text, crud_node::translated(statement->sql, m));
  auto running = call.pool.rows_affected(connection::bound_untyped(std::move(*text), statement->values));
  auto affected = co_await std::move(running);
  if (!affected) co_return std::unexpected(crud_node::node_error_from_driver("bulk delete failed", std::move(affected.error())));
  const auto deleted = static_cast<std::int64_t>(*affected);
  express::report_bulk_outcome("bulk_delete", m.name, deleted, deleted, 0, std::nullopt);
  co_return core::ValueMap{{"deleted_count", deleted}};
}

}  // namespace verided::vantor::nodes
