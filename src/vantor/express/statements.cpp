/*
 * Builds the by-key update and restore, the RETURNING clause and the tenant conditions, together
 * with the key forms that by-key operations share. Statement text and bound values grow side by
 * side, so placeholders and values have to be added in the same order. An error from quoting or
 * from the query layer ends the build and is passed on.
 */
#include "vantor/express/statements.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::express {

namespace {

using core::Value;
using model::FieldDef;
using model::FieldType;
using query::build_error;
using query::time_placeholder;

bool key_is_public_text(const ModelDefinition& m) {
  // A model with no primary key field counts as public, so its record text is left readable.
  const FieldDef* key = m.primary_key_field();
  return !key || model::effective_classification(*key) == 0;
}

// "<key> = ?" with the key's typed placeholder.
Result<std::string, VantorError> key_condition(const ModelDefinition& m) {
  VERIDED_TRY(column, m.quote(m.primary_key_column()));
  return fmt::format("{} = {}", *column, m.column_placeholder(m.primary_key_column()));
}

}  // namespace

Result<const Value*, VantorError> coerce_primary_key_in(const ModelDefinition& m, const Value& key, Value& made) {
  return query::coerce_key_in(m, key, made);
}

Result<Value, VantorError> coerce_primary_key(const ModelDefinition& m, const Value& key) {
  Value made;
  VERIDED_TRY(coerced, coerce_primary_key_in(m, key, made));
  // The pointer tells whether a conversion happened: made is moved out if it was filled, otherwise
  // the caller's key is copied.
  return *coerced == &made ? std::move(made) : key;
}

std::string cache_record_text(const ModelDefinition& m, const Value& key) {
  if (key.is_integer()) return std::to_string(key.as_integer());
  std::string text =
      key.is_string() ? std::string(key.as_string().view()) : core::json::to_text(key);
  if (key_is_public_text(m)) return text;
  // The digest is taken over the same text a public key would show, so equal keys still meet in
  // one entry.
  return "sha256:" + core::sha256_hex(text);
}

Result<BuiltStatement, VantorError> build_update_by_key(const ModelDefinition& m, const Value& key,
                                                        const core::ValueMap& patch,
                                                        const std::optional<std::string>& tenant) {
  auto [identity, injected] = query::inject_tenant_into_record(m, m.primary_key_column(), key, tenant);
  VERIDED_TRY(strip, query::check_update_predicate_strip(m, injected));
  VERIDED_TRY(s, query::build_update_sql(m, Value(std::move(identity)), Value(patch), *strip));
  // A soft-deleted row is gone to its readers; an update must not change it behind them.
  if (const FieldDef* marker = m.soft_delete_field()) {
    VERIDED_TRY(column, m.quote(marker->name));
    // The built text has to end in its WHERE conditions for this to be appended; the condition
    // binds no value, so the values stay aligned.
    s->sql += fmt::format(" AND {} IS NULL", *column);
  }
  return s;
}

Result<BuiltStatement, VantorError> build_restore_sql(const ModelDefinition& m, const Value& key) {
  const FieldDef* marker = m.soft_delete_field();
  if (!marker) return std::unexpected(build_error("restore requires a soft-delete column; model has none"));
  VERIDED_TRY(condition, key_condition(m));
  VERIDED_TRY(column, m.quote(marker->name));
  VERIDED_TRY(table, m.quoted_table());
  BuiltStatement s;
  s.sql = fmt::format("UPDATE {} SET {} = NULL", *table, *column);
  if (m.auto_timestamps_enabled) {
    VERIDED_TRY(updated, m.quote("updated_at"));
    s.sql += fmt::format(", {} = {}", *updated, time_placeholder(m));
    // The timestamp is bound before the key because SET comes before WHERE in the text; swapping
    // the two pushes would bind the key to updated_at.
    s.values.push_back(query::now_for(m));
  }
  // A row that is not deleted matches nothing here, so restoring it changes neither the row nor
  // its timestamp.
  s.sql += fmt::format(" WHERE {} AND {} IS NOT NULL", *condition, *column);
  VERIDED_TRY(bound, query::column_value(m, m.primary_key_field(), key));
  s.values.push_back(std::move(*bound));
  return s;
}

Result<std::string, VantorError> returning_clause(const ModelDefinition& m) {
  // The leading space lets the clause be appended straight to an insert.
  VERIDED_TRY(expression, m.select_expression(m.primary_key_column()));
  return " RETURNING " + *expression;
}

Result<std::optional<tenant_scope::ReadScope>, VantorError> tenant_condition(
    const ModelDefinition& m, const std::optional<std::string>& tenant_id) {
  // An empty optional inside a success means no scope, which is distinct from an error.
  if (!tenant_id) return std::optional<tenant_scope::ReadScope>();
  VERIDED_TRY(scope, tenant_scope::ReadScope::tenant(std::string(m.tenant_column_name()), *tenant_id));
  return std::optional<tenant_scope::ReadScope>(std::move(*scope));
}

Result<BuiltStatement, VantorError> with_tenant(const ModelDefinition& m, BuiltStatement s,
                                                const std::optional<std::string>& tenant) {
  VERIDED_TRY(clause,
              query::append_tenant_conjunct(m, query::WhereClause{std::move(s.sql), std::move(s.values)}, tenant));
  s.sql = std::move(clause->text);
  s.values = std::move(clause->values);
  // Hints go value by value, so a list that exists is lengthened for the tenant appended above; an
  // empty one stays empty.
  if (!s.hints.empty()) s.hints.resize(s.values.size(), 255);
  return s;
}

}  // namespace verided::vantor::express
