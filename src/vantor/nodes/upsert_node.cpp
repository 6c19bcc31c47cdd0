// The Upsert body: an existence check by key, one INSERT with the dialect's conflict
// clause (guarded on the tenant column under a scope), and the row read back, all on one
// connection. Fields are returned as stored: masking of classified fields belongs to the
// express API; the read-back is bounded by the caller's row clearance only.
#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using crud_node::BuiltStatement;
using workflow::NodeError;

// Whether a row under the key is visible to the call's scope (soft-deleted rows count).
async::Task<Result<bool, NodeError>> row_exists(sql::Connection& connection, const NodeCall& call, Value key) {
  const model::ModelDefinition& m = *call.model;
  auto built = query::build_read_by_pk_sql(m, key, true);
  if (!built) co_return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  VERIDED_CO_TRY(scoped, crud_node::intercept_if_scoped(std::move(*built), call));
  VERIDED_CO_TRY(text, crud_node::translated(scoped->sql, m));
  auto fetching = connection.fetch_optional(connection::bound_untyped(std::move(*text), scoped->values));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(crud_node::node_error_from_driver("existence check failed", std::move(row.error())));
  co_return row->has_value();
}

Result<BuiltStatement, NodeError> upsert_statement(const NodeCall& call) {
  const model::ModelDefinition& m = *call.model;
  if (m.row_classified) return std::unexpected(crud_node::node_error_from_vantor(VantorError::RowClassificationRequired{m.name}));
  VERIDED_TRY(guard, crud_node::check_tenant_column(m, call.scope));
  const std::optional<std::string> left_out =
      call.scope ? std::optional<std::string>(call.scope->column_name) : std::nullopt;
  auto built = query::build_upsert_sql(m, call.inputs, *guard, left_out);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  if (!call.scope) return std::move(*built);
  return crud_node::upsert_with_conflict_guard(std::move(*built), *call.scope, m, crud_node::ConflictGuard{*guard});
}

constexpr std::string_view kUpsertedRowNotVisible =
    "upsert on model '{}': the tenant-scoped read-back matched no row for primary key {}. No row with that primary key "
    "is visible under this tenant's scope, so the conflict guard refused the write and nothing was created or "
    "updated. Refusing to report success for a write that did not land.";

}  // namespace

async::Task<workflow::NodeResult> run_upsert(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  auto acquiring = call.pool.acquire();
  auto connection = co_await std::move(acquiring);
  if (!connection)
    co_return std::unexpected(
        crud_node::node_error_from_driver("failed to acquire connection", std::move(connection.error())));

  // A key of None is no key, as the statement builders read it: the row is inserted under a
  // key the database gives, which the read-back then finds.
  const Value* given_key = call.inputs.find(m.primary_key_column());
  if (given_key != nullptr && given_key->is_null()) given_key = nullptr;
  bool existed = false;
  if (given_key) {
    auto checking = row_exists(*connection, call, *given_key);
    VERIDED_CO_TRY(exists, co_await std::move(checking));
    existed = *exists;
  }

  VERIDED_CO_TRY(statement, upsert_statement(call));
  crud_node::log_statement(call, statement->sql);
  VERIDED_CO_TRY(text, crud_node::translated(statement->sql, m));

  Value key;
  if (given_key) {
    auto executing =
        connection->execute(connection::bound_typed(std::move(*text), statement->values, statement->hints));
    auto done = co_await std::move(executing);
    if (!done) co_return std::unexpected(crud_node::node_error_from_driver("upsert failed", std::move(done.error())));
    key = *given_key;
  } else {
    auto inserting = crud_node::insert_returning_key(*connection, m, call.inputs, std::move(*text),
                                                     std::move(statement->values), std::move(statement->hints));
    VERIDED_CO_TRY(inserted, co_await std::move(inserting));
    key = std::move(*inserted);
  }

  auto reading = crud_node::read_back(*connection, call, key, "failed to fetch upserted row", kUpsertedRowNotVisible);
  VERIDED_CO_TRY(record, co_await std::move(reading));
  co_return crud_node::outputs("record", std::move(*record), "created", !existed);
}

}  // namespace verided::vantor::nodes
