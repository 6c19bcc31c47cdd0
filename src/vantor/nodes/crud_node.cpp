/*
 * Takes a built statement through tenant scoping, clearance and placeholder translation to the
 * database, and turns the rows that come back into records. SQL text, values and hints travel
 * together in a BuiltStatement, since a rewrite that adds a placeholder must also add its bind.
 * Scoping and the clearance filter work on the untranslated text, so translation comes after them;
 * read_back shows the full order. Errors from the driver, the interceptor and the model layer all
 * leave as NodeError, and a step that fails returns before the next one runs.
 */
#include "vantor/nodes/crud_node.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/event_payload.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"
#include "vantor/sql_text/sql_log_mask.hpp"
#include "vantor/tenancy/bind_positions.hpp"
#include "vantor/tenancy/interceptor.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

namespace verided::vantor::crud_node {

namespace {

using core::Value;
using model::ModelDefinition;
using TK = model::FieldType::Kind;

NodeError interception_failed(const tenancy::InterceptError& error) {
  return NodeError::execution_failed(fmt::format("tenant interception failed: {}", error.to_string()),
                                     std::make_shared<MessageError>(error.to_string()));
}

// The interceptor's rewrite (WHERE or INSERT form) with the tenant merged into the binds.
enum class RewriteForm { Where, Insert };

// Shared core of the scoped rewrites: checks the tenant column, rewrites the SQL in the given
// form, then merges the tenant into the binds. The statement is consumed, so after a refusal the
// caller has no unscoped text left to run by mistake.
Result<BuiltStatement, NodeError> intercept(BuiltStatement statement, const tenancy::TenantContext& scope,
                                            const ModelDefinition& model, std::string_view placeholder,
                                            RewriteForm form) {
  // Called for its refusal alone: a scope that names another tenant column than the model stops
  // here, before any SQL is rewritten.
  VERIDED_TRY(column, check_tenant_column(model, scope));
  const tenancy::QueryInterceptor interceptor(scope, std::string(placeholder), model.dialect);
  auto rewritten = form == RewriteForm::Insert ? interceptor.rewrite_insert(statement.sql)
                                               : interceptor.rewrite_sql(statement.sql);
  if (!rewritten) return std::unexpected(interception_failed(rewritten.error()));
  // Binds are matched by position, so the old value and hint lists no longer fit the rewritten
  // text. Both are rebuilt together from the positions the interceptor reports, and must stay
  // equally aligned.
  auto merged = tenancy::bind_tenant_positions(rewritten->bind_positions, rewritten->params, statement.values,
                                               statement.hints, sql_cast_hints::kNoHint);
  if (!merged) return std::unexpected(interception_failed(merged.error()));
  return BuiltStatement{std::move(rewritten->sql), std::move(merged->values), std::move(merged->hints)};
}

// The key column as the RETURNING clause names it: text for the typed keys of a native model.
Result<std::string, VantorError> returning_expression(const ModelDefinition& model, std::string_view column) {
  VERIDED_TRY(quoted, model.quote(column));
  const model::FieldDef* field = model.find_field(column);
  // A column the model doesn't know, or a model that isn't native, gets the plain quoted name
  // without a cast.
  if (!field || !model.native()) return quoted;
  const TK kind = field->field_type.effective_kind();
  if (kind != TK::Timestamp && kind != TK::Json && kind != TK::Uuid) return quoted;
  // The cast lets decode_inserted_key read these kinds as strings, and the alias keeps the column
  // name it looks up. A Uuid key quoted as "id" becomes "id"::text AS "id".
  return fmt::format("{}::text AS {}", *quoted, *quoted);
}

// Keeps two kinds of nothing apart: an empty optional means the column can't be read as T, while a
// null Value means it was read and held SQL NULL. A caller trying several types therefore stops at
// a NULL instead of going on to the next type.
template <class T>
std::optional<Value> try_decode(const sql::Row& row, std::string_view column) {
  auto value = row.get<std::optional<T>>(column);
  if (!value) return std::nullopt;
  if (!*value) return Value();
  return Value(**value);
}

}  // namespace

std::string VantorErrorSource::debug() const { return error_.debug(); }

NodeError node_error_from_driver(std::string_view context, sql::SqlError error) {
  // The text is built first because the next line moves the error away. Only the redacted form
  // goes into the message.
  std::string message = fmt::format("{}: {}", context, redact::redact_driver_error(error));
  auto source = std::make_shared<VantorErrorSource>(VantorError::from_driver_error(std::move(error)));
  return NodeError::execution_failed(std::move(message), std::move(source));
}

NodeError node_error_from_vantor(VantorError error) {
  // Rendered before the error is moved into its source object.
  std::string message = error.to_string();
  return NodeError::execution_failed(std::move(message), std::make_shared<VantorErrorSource>(std::move(error)));
}

// Settles which column carries the tenant. Without a scope it is the model's declared column, or
// none for a model that isn't multi-tenant. With a scope it is the scope's column: a multi-tenant
// model declaring tenant_id refuses a scope carrying org_id, while a model that isn't multi-tenant
// accepts org_id as given.
Result<std::optional<std::string>, NodeError> check_tenant_column(const ModelDefinition& model, const Scope& scope) {
  if (!scope) {
    if (model.multi_tenant) return std::optional<std::string>(std::string(model.tenant_column_name()));
    return std::optional<std::string>();
  }
  if (model.multi_tenant && model.tenant_column_name() != scope->column_name)
    return std::unexpected(NodeError::execution_failed(fmt::format(
        "tenant column mismatch for model '{}': the model declares '{}' (ModelDefinition.multi_tenant_on) but the "
        "execution context carries '{}' (the __tenant_column__ workflow input). Both must name the same column, or Express and node paths scope on different columns. Refusing "
        "rather than guessing which was intended.",
        model.name, model.tenant_column_name(), scope->column_name)));
  return std::optional<std::string>(scope->column_name);
}

Result<BuiltStatement, NodeError> run_intercepted_sql(BuiltStatement statement, const tenancy::TenantContext& scope,
                                                      const ModelDefinition& model) {
  // The tenant gets a bare placeholder here; the typed variant below asks the model for the
  // placeholder of the tenant column instead.
  return intercept(std::move(statement), scope, model, "?", RewriteForm::Where);
}

Result<BuiltStatement, NodeError> run_intercepted_sql_typed(BuiltStatement statement,
                                                            const tenancy::TenantContext& scope,
                                                            const ModelDefinition& model) {
  return intercept(std::move(statement), scope, model, model.column_placeholder(scope.column_name),
                   RewriteForm::Where);
}

Result<BuiltStatement, NodeError> upsert_with_conflict_guard(BuiltStatement statement,
                                                             const tenancy::TenantContext& scope,
                                                             const ModelDefinition& model,
                                                             const std::optional<ConflictGuard>& guard) {
  // Two levels of absence matter. No guard at all is a plain INSERT, as the create path sends, and
  // skips this check. A guard whose column is empty differs from the scope's column name and is
  // refused, just like a guard on the wrong column.
  if (guard && guard->column != scope.column_name)
    return std::unexpected(NodeError::execution_failed(fmt::format(
        "upsert conflict-guard column desynchronised for model '{}': the conflict clause is guarded on {} but this "
        "INSERT prepends the tenant under '{}' (the tenant context's column). The guard reads `excluded.{}`, so a guard "
        "naming any other column — or none — is populated from CALLER inputs and is forgeable. Refusing rather than "
        "emitting a statement whose guard does not cover the tenant it carries.",
        model.name, guard->column ? fmt::format("'{}'", *guard->column) : std::string("NO column"), scope.column_name,
        scope.column_name)));
  return intercept(std::move(statement), scope, model, model.column_placeholder(scope.column_name),
                   RewriteForm::Insert);
}

Result<BuiltStatement, NodeError> intercept_if_scoped(BuiltStatement statement, const nodes::NodeCall& call) {
  // Without a scope the statement passes through unchanged, so callers need no branch of their
  // own.
  if (!call.scope) return statement;
  return run_intercepted_sql(std::move(statement), *call.scope, *call.model);
}

// Adds the row clearance filter of the call to the statement. read_back applies it after the
// tenant rewrite and before translation.
Result<BuiltStatement, NodeError> bound_by_clearance(BuiltStatement statement, const nodes::NodeCall& call) {
  auto bounded = query::apply_row_classification_filter(*call.model, std::move(statement), call.clearance);
  if (!bounded) return std::unexpected(node_error_from_vantor(std::move(bounded.error())));
  return std::move(*bounded);
}

void log_statement(std::string_view target, std::string_view message, std::string_view sql,
                   std::vector<observability::Field> extra) {
  // Leaves before the masking below, so a disabled Debug level costs no string work.
  if (!observability::enabled(observability::Level::Debug)) return;
  // The masked SQL goes in front of the caller's extra fields. Bound values are not passed in, so
  // only the statement text is logged.
  extra.insert(extra.begin(), observability::Field{"sql", mask_password_literals(sql)});
  observability::emit(observability::Level::Debug, target, message, std::move(extra));
}

void log_statement(const nodes::NodeCall& call, std::string_view sql, std::vector<observability::Field> extra) {
  const nodes::KindTraits& traits = call.traits();
  log_statement(traits.log_target, traits.statement_message, sql, std::move(extra));
}

Result<std::string, NodeError> translated(std::string_view sql, const ModelDefinition& model) {
  auto text = placeholder_translation::translate_statement(sql, model.dialect);
  if (!text) return std::unexpected(node_error_from_vantor(std::move(text.error())));
  return std::move(*text);
}

Result<std::string, NodeError> translated_and_proven(std::string_view sql, const ModelDefinition& model,
                                                     std::uint8_t clearance) {
  VERIDED_TRY(text, translated(sql, model));
  // The check reads the translated text, the very one that will be sent, and not an earlier stage.
  // On failure its error replaces the text, so the caller has nothing to execute.
  if (auto proven = tenant_scope::scope_for_model(model, clearance, *text); !proven)
    return std::unexpected(node_error_from_vantor(std::move(proven.error())));
  return text;
}

namespace {

// A decoded record without the scope's columns.
core::ValueMap without_scope_columns(core::ValueMap record, const ModelDefinition& model, const Scope& scope) {
  // Removes the scope's column and, for a multi-tenant model, the column the model declares.
  // Without a scope the tenant column stays in the record.
  if (scope) {
    record.erase(scope->column_name);
    if (model.multi_tenant) record.erase(model.tenant_column_name());
  }
  return record;
}

}  // namespace

Result<core::ValueMap, NodeError> row_to_model_record(const sql::Row& row, const ModelDefinition& model,
                                                      const Scope& scope) {
  auto decoded = connection::decode_model_rows({row}, model);
  if (!decoded) return std::unexpected(node_error_from_vantor(std::move(decoded.error())));
  // Relies on one decoded record for the one row passed in; front() has no meaning on an empty
  // list.
  return without_scope_columns(std::move(decoded->front()), model, scope);
}

Result<core::Array, NodeError> rows_to_model_records(const std::vector<sql::Row>& rows, const ModelDefinition& model,
                                                     const Scope& scope) {
  auto decoded = connection::decode_model_rows(rows, model);
  // A decoding error fails the whole call, so a caller never gets a partial list.
  if (!decoded) return std::unexpected(node_error_from_vantor(std::move(decoded.error())));
  core::Array records;
  records.reserve(decoded->size());
  for (auto& row : *decoded) records.emplace_back(without_scope_columns(std::move(row), model, scope));
  return records;
}

// Reads a key by the kind of the model field named by the column, or by trial when the model has
// no such field. SQL NULL comes back as a null Value, not as an error.
Result<Value, NodeError> decode_inserted_key(const sql::Row& row, std::string_view column,
                                             const ModelDefinition& model) {
  const model::FieldDef* field = model.find_field(column);
  if (!field) {
    // Happens, for example, with the alias "id" when the model's key has another name. The types
    // are tried in order, integer, text, then float, and the first that reads wins.
    if (auto v = try_decode<std::int64_t>(row, column)) return *v;
    if (auto v = try_decode<std::string>(row, column)) return *v;
    if (auto v = try_decode<double>(row, column)) return *v;
    return std::unexpected(NodeError::execution_failed(fmt::format(
        "failed to decode primary key '{}' from RETURNING row: could not decode as integer, text, or float", column)));
  }
  // Reads the column as one fixed type. A value of another type is a driver error, with no
  // fallback.
  auto as_value = [&]<class T>(std::type_identity<T>) -> Result<Value, NodeError> {
    auto value = row.get<std::optional<T>>(column);
    if (!value) return std::unexpected(node_error_from_driver("failed to decode inserted id from RETURNING",
                                                              std::move(value.error())));
    return *value ? Value(**value) : Value();
  };
  switch (field->field_type.kind()) {
    case TK::Integer: return as_value(std::type_identity<std::int64_t>{});
    case TK::Float: return as_value(std::type_identity<double>{});
    case TK::Boolean: return as_value(std::type_identity<bool>{});
    case TK::Provenance:
      // A field of this kind may hold a number or text, so a failed integer read falls through to
      // text, whose error is the one reported.
      if (auto v = try_decode<std::int64_t>(row, column)) return *v;
      return as_value(std::type_identity<std::string>{});
    // The remaining kinds are read as text, which is why returning_expression casts Timestamp,
    // Json and Uuid keys.
    default: return as_value(std::type_identity<std::string>{});
  }
}

// Runs the INSERT and learns the new key by one of three routes: the key the caller supplied, the
// last generated id on SQLite and MySQL, or a RETURNING clause on PostgreSQL. The connection,
// model and inputs are references held across suspension, so they must outlive the task.
async::Task<Result<Value, NodeError>> insert_returning_key(sql::Connection& connection, const ModelDefinition& model,
                                                           const core::ValueMap& inputs, std::string sql,
                                                           std::vector<Value> values, std::vector<std::uint8_t> hints) {
  using Out = Result<Value, NodeError>;
  const std::string key_column(model.primary_key_column());
  const Value* given = inputs.find(key_column);
  // A key given as null counts as not supplied, so the database's own key is looked up.
  const bool supplied = given && !given->is_null();
  // With a supplied key there is nothing to ask the database, so PostgreSQL takes this branch too
  // and sends no RETURNING.
  if (supplied || model.dialect != Dialect::Postgres) {
    auto executing = connection.execute(connection::bound_typed(std::move(sql), values, hints));
    auto executed = co_await std::move(executing);
    if (!executed) co_return std::unexpected(node_error_from_driver("insert failed", std::move(executed.error())));
    if (supplied) {
      // The key as written: a key given as text names the row by its key kind.
      Value made;
      auto written = query::coerce_key_in(model, *given, made);
      if (!written) co_return std::unexpected(node_error_from_vantor(std::move(written.error())));
      // The returned pointer tells whether a conversion took place. If it points to the local
      // value, that one is moved out; otherwise the given key is copied, because the inputs belong
      // to the caller.
      co_return Out(*written == &made ? std::move(made) : *given);
    }
    // Both functions answer for the current connection, so the query has to follow the INSERT on
    // the same one. On another pooled connection they would report an unrelated key or none.
    const char* last_id =
        model.dialect == Dialect::Sqlite ? "SELECT last_insert_rowid() as id" : "SELECT LAST_INSERT_ID() as id";
    auto fetching = connection.fetch_one(sql::Query(last_id));
    auto row = co_await std::move(fetching);
    if (!row) co_return std::unexpected(node_error_from_driver("failed to get last insert id", std::move(row.error())));
    // The query names its column "id", so the key is decoded under that name and not under the key
    // column's own.
    co_return decode_inserted_key(*row, "id", model);
  }
  auto returning = returning_expression(model, key_column);
  if (!returning) co_return std::unexpected(node_error_from_vantor(std::move(returning.error())));
  // This single call both performs the INSERT and delivers the key, so there is no separate
  // execute on this route.
  auto fetching = connection.fetch_one(connection::bound_typed(fmt::format("{} RETURNING {}", sql, *returning), values, hints));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(node_error_from_driver("insert with RETURNING failed", std::move(row.error())));
  co_return decode_inserted_key(*row, key_column, model);
}

// Reads the row with the given key on the caller's connection, under the call's tenant and
// clearance, and returns it as a record. The connection, the call and both texts are borrowed
// until the task ends.
async::Task<Result<Value, NodeError>> read_back(sql::Connection& connection, const nodes::NodeCall& call, Value key,
                                                std::string_view fetch_context, std::string_view not_visible) {
  const ModelDefinition& m = *call.model;
  // The last argument includes soft-deleted rows, so a row written with its deletion mark already
  // set is still found.
  auto built = query::build_read_by_pk_sql(m, key, true);
  if (!built) co_return std::unexpected(node_error_from_vantor(std::move(built.error())));
  VERIDED_CO_TRY(scoped, intercept_if_scoped(std::move(*built), call));
  VERIDED_CO_TRY(bounded, bound_by_clearance(std::move(*scoped), call));
  // Translation comes last because the two steps before it still add conditions to the text and
  // entries to the values.
  VERIDED_CO_TRY(text, translated_and_proven(bounded->sql, m, call.clearance));
  auto fetching = connection.fetch_optional(connection::bound_untyped(std::move(*text), bounded->values));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(node_error_from_driver(fetch_context, std::move(row.error())));
  if (!*row) {
    // A missing row means different things: without a scope the result is a null Value and the
    // call succeeds, while under a scope the missing row is an error.
    if (!call.scope) co_return Value();
    // The message pattern arrives at run time, so the compiler can't check it. It must take two
    // arguments in this order: the model name, then the formatted key.
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format(fmt::runtime(not_visible), m.name,
                    event_payload::format_record_id_for_event(m, &key))));
  }
  VERIDED_CO_TRY(record, row_to_model_record(**row, m, call.scope));
  co_return Value(std::move(*record));
}

// Only an absent key is refused; a key present as null is returned as it is, so callers must be
// ready for it.
Result<Value, NodeError> key_input(const core::ValueMap& inputs, const ModelDefinition& model) {
  const std::string_view column = model.primary_key_column();
  const Value* key = inputs.find(column);
  if (!key) return std::unexpected(NodeError::missing_input(std::string(column)));
  return *key;
}

// Names the kind of the value and withholds the value itself, so caller data doesn't reach the
// error text.
NodeError wrong_kind(std::string_view name, std::string_view expected, const Value& given) {
  return NodeError::invalid_input(std::string(name), std::string(expected),
                                  std::string(given.kind_word()) + " (value not shown)");
}

Result<bool, NodeError> flag_input(const core::ValueMap& inputs, std::string_view name) {
  const Value* flag = inputs.find(name);
  // An absent flag and a null one both mean false. Anything else that isn't a boolean, such as the
  // text "true", is refused rather than converted.
  if (flag == nullptr || flag->is_null()) return false;
  if (!flag->is_bool()) return std::unexpected(wrong_kind(name, "a boolean", *flag));
  return flag->as_bool();
}

}  // namespace verided::vantor::crud_node
