/*
 * Builds the UPDATE of a patch, the delete of one row by key and the COUNT over a filter, each as
 * SQL text with its values in placeholder order. For an update, the patch is first turned into
 * assignments, with protected columns dropped or refused, then the automatic timestamp is added,
 * and the identity conditions come last. Values and cast hints are pushed in step there, so both
 * lists line up with the placeholders. The delete chooses between removing the row and marking it
 * by whether the model has a soft-delete field.
 */
#include "vantor/query/scoped_statements.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/cast_hints.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using model::FieldDef;

constexpr std::string_view kQueryTarget = "verided_vantor::query";

// Logs the model and the column name but not the value that was dropped.
void note_stripped(const ModelDefinition& m, std::string_view column, std::string_view why) {
  observability::emit(observability::Level::Debug, kQueryTarget, fmt::format("update patch key stripped as {}", why),
                      {{"model", m.name}, {"column", std::string(column)}});
}

// A guard column is stripped even when the model is not multi-tenant, and the model's own tenant
// column is stripped even when no guard is given.
bool strips_as_tenant(const ModelDefinition& m, std::string_view key, const std::optional<std::string>& guard) {
  return (guard && key == *guard) || (m.multi_tenant && key == m.tenant_column_name());
}

// One assignment per writable patch entry, in the patch's key order.
Result<void, VantorError> add_assignments(const ModelDefinition& m, const core::ValueMap& patch,
                                          const std::optional<std::string>& guard,
                                          ClassificationInPatch classification, std::vector<std::string>& set,
                                          BuiltStatement& s) {
  for (const auto& [key, value] : patch) {
    const std::string_view k = key.view();
    // The tenant and classification tests come before the field lookup and the writable test, so
    // these columns are dropped or refused under their own rule and not as unknown or unwritable.
    if (strips_as_tenant(m, k, guard)) {
      note_stripped(m, k, "tenant-identity column");
      continue;
    }
    // A row keeps the classification it was written with.
    if (m.row_classified && k == m.classification_column_name()) {
      if (classification == ClassificationInPatch::Refuse)
        return std::unexpected(build_error(fmt::format(
            "update may not re-assign the row-classification column of model {}; the row keeps the "
            "classification it was written with",
            m.name)));
      note_stripped(m, k, "row-classification column");
      continue;
    }
    const FieldDef* f = m.find_field(k);
    if (!f)
      return std::unexpected(
          build_error(fmt::format("unknown column in update fields ({})", m.unknown_field_text(k))));
    if (f->primary_key || f->auto_managed || f->soft_delete)
      return std::unexpected(
          build_error(fmt::format("column '{}' is not writable (primary key, auto-managed, or soft-delete)", k)));
    VERIDED_TRY(bound, column_value(m, f, value));
    VERIDED_TRY(q, m.quote(k));
    // Assignment, value and hint are added together for each entry. Adding one without the others
    // would shift the binds that follow.
    set.push_back(fmt::format("{} = {}", *q, m.bind_placeholder(f->field_type)));
    s.values.push_back(std::move(*bound));
    s.hints.push_back(field_hint(f));
  }
  return {};
}

}  // namespace

Result<BuiltStatement, VantorError> build_update_sql(const ModelDefinition& m, const Value& identity,
                                                     const Value& patch, const std::optional<std::string>& guard,
                                                     ClassificationInPatch classification) {
  if (!patch.is_object()) return std::unexpected(build_error("update fields must be an object"));
  if (patch.as_object().empty()) return std::unexpected(build_error("no fields provided to update"));
  if (auto r = check_tenant_guard(m, guard); !r) return std::unexpected(r.error());
  BuiltStatement s;
  std::vector<std::string> set;
  if (auto r = add_assignments(m, patch.as_object(), guard, classification, set, s); !r)
    return std::unexpected(r.error());
  // This test must come before the timestamp is added. Otherwise a patch with only stripped
  // columns would still become an update that sets nothing but updated_at.
  if (set.empty())
    return std::unexpected(build_error(
        "no updatable fields provided: the patch named only tenant-identity or row-classification columns, neither "
        "of which an update may re-assign"));
  if (m.auto_timestamps_enabled) {
    VERIDED_TRY(q, m.quote("updated_at"));
    set.push_back(fmt::format("{} = {}", *q, time_placeholder(m)));
    s.values.push_back(now_for(m));
    s.hints.push_back(sql_cast_hints::hint_code(sql_cast_hints::CastKind::Text));
  }
  VERIDED_TRY(conditions, parse_filter(identity, m));
  // No soft-delete column is passed, so the conditions come from the identity record alone.
  VERIDED_TRY(where, render_filter_condition(*conditions, std::nullopt, m.dialect, m));
  VERIDED_TRY(table, m.quoted_table());
  s.sql = fmt::format("UPDATE {} SET {}", *table, fmt::join(set, ", "));
  if (*where) {
    s.sql += " WHERE " + (*where)->text;
    // The condition values follow the SET values, as their marks do in the text. Two patched
    // fields, the timestamp and one key give four values and four hints, the last being kNoHint.
    for (auto& v : (*where)->values) {
      s.values.push_back(std::move(v));
      s.hints.push_back(sql_cast_hints::kNoHint);
    }
  }
  return s;
}

Result<DeleteStatement, VantorError> build_delete_by_pk_sql(const ModelDefinition& m, const Value& key) {
  VERIDED_TRY(key_column, m.quote(m.primary_key_column()));
  const std::string_view placeholder = m.column_placeholder(m.primary_key_column());
  VERIDED_TRY(key_value, column_value(m, m.primary_key_field(), key));
  const Value& bound = *key_value;
  DeleteStatement out;
  const FieldDef* marker = m.soft_delete_field();
  // Without a soft-delete field the row is really removed, and soft keeps its default of false.
  if (!marker) {
    VERIDED_TRY(table, m.quoted_table());
    out.statement.sql = fmt::format("DELETE FROM {} WHERE {} = {}", *table, *key_column, placeholder);
    out.statement.values.push_back(bound);
    return out;
  }
  VERIDED_TRY(marker_column, m.quote(marker->name));
  VERIDED_TRY(head, soft_delete_head(m, *marker));
  out.statement = std::move(*head);
  BuiltStatement& s = out.statement;
  // The marker test makes a repeated delete match no row, so the first deletion mark is not
  // overwritten. The key is pushed last because the marks of the SET part come earlier in the
  // text.
  s.sql += fmt::format(" WHERE {} = {} AND {} IS NULL", *key_column, placeholder, *marker_column);
  s.values.push_back(bound);
  out.soft = true;
  return out;
}

Result<BuiltStatement, VantorError> build_count_sql(const ModelDefinition& m, const std::optional<Value>& filter,
                                                    bool include_deleted) {
  // An absent filter leaves the conditions empty. The conditions are built with the same calls as
  // in the filter-document overload of build_list_sql, so a count with the same filter and
  // include_deleted covers the rows that its pages are cut from.
  std::vector<FilterCondition> conditions;
  if (filter) {
    VERIDED_TRY(parsed, parse_filter(*filter, m));
    conditions = std::move(*parsed);
  }
  VERIDED_TRY(where,
      render_filter_condition(conditions, include_deleted ? std::nullopt : soft_delete_column(m), m.dialect, m));
  VERIDED_TRY(table, m.quoted_table());
  BuiltStatement s;
  s.sql = fmt::format("SELECT COUNT(*) as count FROM {}", *table);
  if (*where) {
    s.sql += " WHERE " + (*where)->text;
    s.values = std::move((*where)->values);
  }
  return s;
}

}  // namespace verided::vantor::query
