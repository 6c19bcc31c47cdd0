// The steps the bodies of the generated nodes share: the two error mappings, the tenant
// interception of a statement under the call's binding, the row-classification splice,
// the statement event with its log-safe text, placeholder translation, the scoped-read
// proof, binding, decoding rows into records and the insert that yields the new key.
//
// Pure functions apart from the DEBUG statement event and the coroutines that wait on
// the database; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "core/value.hpp"
#include "observability/diag.hpp"
#include "sql/connection.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/nodes/generated_node.hpp"
#include "vantor/query/statement.hpp"
#include "workflow/node_error.hpp"

namespace verided::vantor::crud_node {

using query::BuiltStatement;
using workflow::NodeError;
using Scope = std::optional<tenancy::TenantContext>;

// A VantorError as the cause of a NodeError.
class VantorErrorSource final : public ChainedError {
 public:
  explicit VantorErrorSource(VantorError error) : error_(std::move(error)) {}
  const VantorError& error() const { return error_; }
  std::string message() const override { return error_.to_string(); }
  std::string debug() const override;

 private:
  VantorError error_;
};

// ExecutionFailed: "<context>: <redacted driver error>", the framework's error for it as
// the source.
NodeError node_error_from_driver(std::string_view context, sql::SqlError error);
// ExecutionFailed carrying the error's display text, the error as the source.
NodeError node_error_from_vantor(VantorError error);

// The column a write must protect: with a scope on a multi-tenant model whose tenant
// column differs from the scope's, the mismatch refusal; else the scope's column, or
// without one the tenant column of a multi-tenant model, or none.
Result<std::optional<std::string>, NodeError> check_tenant_column(const model::ModelDefinition& model,
                                                                  const Scope& scope);

// The statement rewritten by the tenant query interceptor under the scope (the tenant
// predicate on the scope's column, the tenant id merged at its bind position); the
// hints, when the statement has them, follow their values. `typed` picks the model's
// typed placeholder for the tenant column. Refusals: the column mismatch, or
// "tenant interception failed: {}".
Result<BuiltStatement, NodeError> run_intercepted_sql(BuiltStatement statement, const tenancy::TenantContext& scope,
                                                      const model::ModelDefinition& model);
Result<BuiltStatement, NodeError> run_intercepted_sql_typed(BuiltStatement statement,
                                                            const tenancy::TenantContext& scope,
                                                            const model::ModelDefinition& model);
// The conflict-guard column an upsert statement was built with (none when it had none).
struct ConflictGuard {
  std::optional<std::string> column;
};
// The same for an INSERT or upsert: the tenant column first in the column list and its
// placeholder first in each VALUES row. For an upsert (`guard` given) the guard must name
// the scope's column, else the conflict clause would guard a caller-supplied column.
Result<BuiltStatement, NodeError> upsert_with_conflict_guard(BuiltStatement statement,
                                                             const tenancy::TenantContext& scope,
                                                             const model::ModelDefinition& model,
                                                             const std::optional<ConflictGuard>& guard = std::nullopt);

// run_intercepted_sql when the call has a scope; the statement unchanged otherwise.
Result<BuiltStatement, NodeError> intercept_if_scoped(BuiltStatement statement, const nodes::NodeCall& call);

// The row-classification predicate spliced for the call's clearance (a model that is not
// row-classified passes unchanged).
Result<BuiltStatement, NodeError> bound_by_clearance(BuiltStatement statement, const nodes::NodeCall& call);

// The DEBUG statement event of the call's kind: field "sql" holds the log-safe text.
// `extra` fields follow "sql".
void log_statement(const nodes::NodeCall& call, std::string_view sql, std::vector<observability::Field> extra = {});
void log_statement(std::string_view target, std::string_view message, std::string_view sql,
                   std::vector<observability::Field> extra = {});

// The text sent to the database: placeholders translated for the model's dialect.
Result<std::string, NodeError> translated(std::string_view sql, const model::ModelDefinition& model);
// translated, then the row-classification proof of the text for the clearance.
Result<std::string, NodeError> translated_and_proven(std::string_view sql, const model::ModelDefinition& model,
                                                     std::uint8_t clearance);

// A node's outputs from alternating names and values, each value moved in: a braced
// ValueMap copies its entries, and with them every record a result holds.
inline void put_outputs(core::ValueMap&) {}
template <class V, class... Rest>
void put_outputs(core::ValueMap& out, std::string_view name, V&& value, Rest&&... rest) {
  out.insert(core::SharedText(name), core::Value(std::forward<V>(value)));
  put_outputs(out, std::forward<Rest>(rest)...);
}
template <class... Args>
core::ValueMap outputs(Args&&... args) {
  core::ValueMap out;
  put_outputs(out, std::forward<Args>(args)...);
  return out;
}

// A row as a record of the model's fields; under a scope without the scope's column and,
// for a multi-tenant model, without the model's tenant column.
Result<core::ValueMap, NodeError> row_to_model_record(const sql::Row& row, const model::ModelDefinition& model,
                                                      const Scope& scope);
// Every row so, decoded as one result: the column order is worked out once.
Result<core::Array, NodeError> rows_to_model_records(const std::vector<sql::Row>& rows,
                                                     const model::ModelDefinition& model, const Scope& scope);

// The new row's key: the caller's when the inputs hold one under the key column, else
// the database's (last-id query on SQLite and MySQL, RETURNING on PostgreSQL). `sql` is
// already translated.
async::Task<Result<core::Value, NodeError>> insert_returning_key(sql::Connection& connection,
                                                                 const model::ModelDefinition& model,
                                                                 const core::ValueMap& inputs, std::string sql,
                                                                 std::vector<core::Value> values,
                                                                 std::vector<std::uint8_t> hints);

// The record of the row just written under `key`, read back on the connection (soft-
// deleted rows included) under the call's scope and bounded by its clearance, proven
// before it runs. No row: Null without a scope; under one, ExecutionFailed without source
// whose message is `not_visible` formatted with the model name and the rendered key. A
// driver error is "<fetch_context>: <redacted error>". The connection, the call and the
// texts must outlive the task (the caller awaits it at once).
async::Task<Result<core::Value, NodeError>> read_back(sql::Connection& connection, const nodes::NodeCall& call,
                                                      core::Value key, std::string_view fetch_context,
                                                      std::string_view not_visible);

// The key column of a result row decoded by the type of the model field of that name.
Result<core::Value, NodeError> decode_inserted_key(const sql::Row& row, std::string_view column,
                                                   const model::ModelDefinition& model);

// The input under the model's key column, or MissingInput naming the column.
Result<core::Value, NodeError> key_input(const core::ValueMap& inputs, const model::ModelDefinition& model);

// An optional boolean input: false when absent or null, the Bool when given; another kind
// is refused naming the input (read as false, "true" would hide the soft-deleted rows asked for).
Result<bool, NodeError> flag_input(const core::ValueMap& inputs, std::string_view name);

// The refusal of an input of the wrong kind: InvalidInput naming it and the kind expected.
NodeError wrong_kind(std::string_view name, std::string_view expected, const core::Value& given);

}  // namespace verided::vantor::crud_node
