#include "vantor/express/statements.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "observability/diag.hpp"

namespace obs = verided::observability;
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::express {

namespace {

using core::Value;
using model::FieldDef;
using model::FieldType;
using query::build_error;

constexpr std::string_view kQueryTarget = "verided_vantor::query";

std::string_view time_placeholder(const ModelDefinition& m) {
  return m.dialect == Dialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

bool key_is_public_text(const ModelDefinition& m) {
  const FieldDef* key = m.primary_key_field();
  return !key || model::effective_classification(*key) == 0;
}

void stripped(const ModelDefinition& m, std::string_view column, std::string message) {
  if (!obs::enabled(obs::Level::Debug)) return;
  obs::emit(obs::Level::Debug, kQueryTarget, std::move(message),
            {{"model", m.name}, {"column", std::string(column)}});
}

// "UPDATE t SET <marker> = now[, updated_at = now]".
Result<BuiltStatement, VantorError> soft_delete_head(const ModelDefinition& m, const FieldDef& marker) {
  auto table = m.quoted_table();
  if (!table) return std::unexpected(table.error());
  auto column = m.quote(marker.name);
  if (!column) return std::unexpected(column.error());
  BuiltStatement s;
  s.sql = fmt::format("UPDATE {} SET {} = {}", *table, *column, time_placeholder(m));
  s.values.push_back(query::now_for(m));
  if (m.auto_timestamps_enabled) {
    auto updated = m.quote("updated_at");
    if (!updated) return std::unexpected(updated.error());
    s.sql += fmt::format(", {} = {}", *updated, time_placeholder(m));
    s.values.push_back(query::now_for(m));
  }
  return s;
}

// "<key> = ?" with the key's typed placeholder.
Result<std::string, VantorError> key_condition(const ModelDefinition& m) {
  auto column = m.quote(m.primary_key_column());
  if (!column) return column;
  return fmt::format("{} = {}", *column, m.column_placeholder(m.primary_key_column()));
}

}  // namespace

Result<Value, VantorError> coerce_primary_key(const ModelDefinition& m, const Value& key) {
  const FieldDef* field = m.primary_key_field();
  if (!field) return key;
  const std::string_view pk = m.primary_key_column();
  switch (field->field_type.effective_kind()) {
    case FieldType::Kind::Uuid:
      if (key.is_integer())
        return std::unexpected(build_error(fmt::format(
            "primary key '{}' is Uuid and cannot accept an integer id (model: '{}')", pk, m.name)));
      return key;
    case FieldType::Kind::Text:
      if (key.is_integer()) return Value(std::to_string(key.as_integer()));
      return key;
    case FieldType::Kind::Integer: {
      if (!key.is_string()) return key;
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
      return Value(n);
    }
    default:
      return key;
  }
}

std::string format_record_id_for_event(const ModelDefinition& m, const Value* key) {
  if (!key) return "<missing>";
  if (key->is_null()) return "<null>";
  if (key->is_integer()) return std::to_string(key->as_integer());
  if (key->is_string()) {
    if (key_is_public_text(m)) return std::string(key->as_string().view());
    return "sha256:" + core::sha256_hex(key->as_string().view()).substr(0, 8);
  }
  return key->to_text();
}

std::string cache_record_text(const ModelDefinition& m, const Value& key) {
  if (key.is_string() && !key_is_public_text(m)) return "sha256:" + core::sha256_hex(key.as_string().view());
  return format_record_id_for_event(m, &key);
}

Result<BuiltStatement, VantorError> build_count_sql(const ModelDefinition& m,
                                                    const std::vector<query::FilterCondition>& conditions,
                                                    bool include_deleted) {
  const auto marker = include_deleted ? std::nullopt : query::soft_delete_column(m);
  auto where = query::render_filter_condition(conditions, marker, m.dialect, m);
  if (!where) return std::unexpected(where.error());
  auto table = m.quoted_table();
  if (!table) return std::unexpected(table.error());
  BuiltStatement s;
  s.sql = fmt::format("SELECT COUNT(*) as count FROM {}", *table);
  if (*where) {
    s.sql += " WHERE " + (*where)->text;
    s.values = std::move((*where)->values);
  }
  return s;
}

Result<BuiltStatement, VantorError> build_update_sql(const ModelDefinition& m, const Value& key,
                                                     const core::ValueMap& patch) {
  if (patch.empty()) return std::unexpected(build_error("no fields provided to update"));
  BuiltStatement s;
  std::string set;
  for (const auto& [name, value] : patch) {
    const std::string_view column = name.view();
    if (m.multi_tenant && column == m.tenant_column_name()) {
      stripped(m, column, "update patch key stripped as tenant-identity column");
      continue;
    }
    if (m.row_classified && column == m.classification_column_name()) {
      stripped(m, column, "update patch key stripped as row-classification column");
      continue;
    }
    const FieldDef* field = m.find_field(column);
    if (!field)
      return std::unexpected(build_error(
          fmt::format("unknown column in update fields ({})", model::identifier_fingerprint(column))));
    if (field->primary_key || field->auto_managed || field->soft_delete)
      return std::unexpected(build_error(
          fmt::format("column '{}' is not writable (primary key, auto-managed, or soft-delete)", column)));
    if (auto ok = query::check_vector_value(field->name, field->field_type, value); !ok)
      return std::unexpected(ok.error());
    auto quoted = m.quote(column);
    if (!quoted) return std::unexpected(quoted.error());
    set += fmt::format("{}{} = {}", set.empty() ? "" : ", ", *quoted, m.bind_placeholder(field->field_type));
    s.values.push_back(query::column_value(m, field, value));
    s.hints.push_back(query::field_hint(field));
  }
  if (set.empty())
    return std::unexpected(build_error(
        "no updatable fields provided: the patch named only tenant-identity or row-classification columns, neither "
        "of which an update may re-assign"));
  if (m.auto_timestamps_enabled) {
    auto updated = m.quote("updated_at");
    if (!updated) return std::unexpected(updated.error());
    set += fmt::format(", {} = {}", *updated, time_placeholder(m));
    s.values.push_back(query::now_for(m));
    s.hints.push_back(6);
  }
  auto table = m.quoted_table();
  if (!table) return std::unexpected(table.error());
  auto condition = key_condition(m);
  if (!condition) return std::unexpected(condition.error());
  s.sql = fmt::format("UPDATE {} SET {} WHERE {}", *table, set, *condition);
  // A soft-deleted row is gone to its readers; an update must not change it behind them.
  if (const FieldDef* marker = m.soft_delete_field()) s.sql += fmt::format(" AND {} IS NULL", *m.quote(marker->name));
  s.values.push_back(query::column_value(m, m.primary_key_field(), key));
  s.hints.push_back(255);
  return s;
}

Result<DeleteStatement, VantorError> build_delete_by_pk_sql(const ModelDefinition& m, const Value& key) {
  auto condition = key_condition(m);
  if (!condition) return std::unexpected(condition.error());
  DeleteStatement out;
  const FieldDef* marker = m.soft_delete_field();
  if (!marker) {
    auto table = m.quoted_table();
    if (!table) return std::unexpected(table.error());
    out.statement.sql = fmt::format("DELETE FROM {} WHERE {}", *table, *condition);
  } else {
    auto head = soft_delete_head(m, *marker);
    if (!head) return std::unexpected(head.error());
    out.statement = std::move(*head);
    out.statement.sql += fmt::format(" WHERE {} AND {} IS NULL", *condition, *m.quote(marker->name));
    out.soft = true;
  }
  out.statement.values.push_back(query::column_value(m, m.primary_key_field(), key));
  return out;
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

Result<void, VantorError> prove_scope(const ModelDefinition& m, std::string_view sql) {
  const auto constrained = [&](std::string_view column, std::string_view op) {
    auto quoted = m.quote(column);
    if (!quoted) return false;
    const std::string needle = fmt::format("{} {} ", *quoted, op);
    for (auto at = sql.find(needle); at != std::string_view::npos; at = sql.find(needle, at + 1))
      if (at > 0 && (sql[at - 1] == ' ' || sql[at - 1] == '(')) return true;
    return false;
  };
  if (m.row_classified && !constrained(m.classification_column_name(), "<="))
    return std::unexpected(
        VantorError::TenantScopeUnproven{m.name, std::string(m.classification_column_name())});
  if (m.multi_tenant && !constrained(m.tenant_column_name(), "="))
    return std::unexpected(VantorError::TenantScopeUnproven{m.name, std::string(m.tenant_column_name())});
  return {};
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
