#include "vantor/express/statements.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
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
  const FieldDef* key = m.primary_key_field();
  return !key || model::effective_classification(*key) == 0;
}

// "<key> = ?" with the key's typed placeholder.
Result<std::string, VantorError> key_condition(const ModelDefinition& m) {
  auto column = m.quote(m.primary_key_column());
  if (!column) return column;
  return fmt::format("{} = {}", *column, m.column_placeholder(m.primary_key_column()));
}

}  // namespace

Result<const Value*, VantorError> coerce_primary_key_in(const ModelDefinition& m, const Value& key, Value& made) {
  const FieldDef* field = m.primary_key_field();
  if (!field) return &key;
  const std::string_view pk = field->name;
  switch (field->field_type.effective_kind()) {
    case FieldType::Kind::Uuid:
      if (key.is_integer())
        return std::unexpected(build_error(fmt::format(
            "primary key '{}' is Uuid and cannot accept an integer id (model: '{}')", pk, m.name)));
      return &key;
    case FieldType::Kind::Text:
      if (key.is_integer()) return &(made = Value(std::to_string(key.as_integer())));
      return &key;
    case FieldType::Kind::Integer: {
      if (!key.is_string()) return &key;
      std::string_view text = key.as_string().view();
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          (text.front() == '+' && digits.front() == '-'))
        return std::unexpected(build_error(fmt::format(
            "primary key '{}' expects Integer but received string '{}' which cannot be parsed as i64 (model: '{}')",
            pk, text, m.name)));
      return &(made = Value(n));
    }
    default:
      return &key;
  }
}

Result<Value, VantorError> coerce_primary_key(const ModelDefinition& m, const Value& key) {
  Value made;
  auto coerced = coerce_primary_key_in(m, key, made);
  if (!coerced) return std::unexpected(std::move(coerced.error()));
  return *coerced == &made ? std::move(made) : key;
}

std::string cache_record_text(const ModelDefinition& m, const Value& key) {
  if (key.is_integer()) return std::to_string(key.as_integer());
  std::string text =
      key.is_string() ? std::string(key.as_string().view()) : core::json::to_text(key);
  if (key_is_public_text(m)) return text;
  return "sha256:" + core::sha256_hex(text);
}

Result<BuiltStatement, VantorError> build_update_by_key(const ModelDefinition& m, const Value& key,
                                                        const core::ValueMap& patch,
                                                        const std::optional<std::string>& tenant) {
  auto [identity, injected] = query::inject_tenant_into_record(m, m.primary_key_column(), key, tenant);
  auto strip = query::check_update_predicate_strip(m, injected);
  if (!strip) return std::unexpected(strip.error());
  auto s = query::build_update_sql(m, Value(std::move(identity)), Value(patch), *strip);
  if (!s) return s;
  // A soft-deleted row is gone to its readers; an update must not change it behind them.
  if (const FieldDef* marker = m.soft_delete_field()) {
    auto column = m.quote(marker->name);
    if (!column) return std::unexpected(column.error());
    s->sql += fmt::format(" AND {} IS NULL", *column);
  }
  return s;
}

Result<BuiltStatement, VantorError> build_restore_sql(const ModelDefinition& m, const Value& key) {
  const FieldDef* marker = m.soft_delete_field();
  if (!marker) return std::unexpected(build_error("restore requires a soft-delete column; model has none"));
  auto condition = key_condition(m);
  if (!condition) return std::unexpected(condition.error());
  auto column = m.quote(marker->name);
  if (!column) return std::unexpected(column.error());
  auto table = m.quoted_table();
  if (!table) return std::unexpected(table.error());
  BuiltStatement s;
  s.sql = fmt::format("UPDATE {} SET {} = NULL", *table, *column);
  if (m.auto_timestamps_enabled) {
    auto updated = m.quote("updated_at");
    if (!updated) return std::unexpected(updated.error());
    s.sql += fmt::format(", {} = {}", *updated, time_placeholder(m));
    s.values.push_back(query::now_for(m));
  }
  s.sql += fmt::format(" WHERE {} AND {} IS NOT NULL", *condition, *column);
  s.values.push_back(query::column_value(m, m.primary_key_field(), key));
  return s;
}

Result<std::string, VantorError> returning_clause(const ModelDefinition& m) {
  auto expression = m.select_expression(m.primary_key_column());
  if (!expression) return expression;
  return " RETURNING " + *expression;
}

Result<std::optional<tenant_scope::ReadScope>, VantorError> tenant_condition(
    const ModelDefinition& m, const std::optional<std::string>& tenant_id) {
  if (!tenant_id) return std::optional<tenant_scope::ReadScope>();
  auto scope = tenant_scope::ReadScope::tenant(std::string(m.tenant_column_name()), *tenant_id);
  if (!scope) return std::unexpected(scope.error());
  return std::optional<tenant_scope::ReadScope>(std::move(*scope));
}

Result<BuiltStatement, VantorError> with_tenant(const ModelDefinition& m, BuiltStatement s,
                                                const std::optional<std::string>& tenant) {
  auto clause = query::append_tenant_conjunct(m, query::WhereClause{std::move(s.sql), std::move(s.values)}, tenant);
  if (!clause) return std::unexpected(clause.error());
  s.sql = std::move(clause->text);
  s.values = std::move(clause->values);
  if (!s.hints.empty()) s.hints.resize(s.values.size(), 255);
  return s;
}

}  // namespace verided::vantor::express
