/*
 * Turns a model definition and a query description into SQL text with the values for its
 * placeholders, and turns result rows back into typed records. The builders check names against
 * the model, parse and render the filter, then append clauses in SQL order and push the values in
 * the same order, so the nth placeholder belongs to the nth value. An error at a step ends the
 * build. The two splicing functions work afterwards on finished text and find their place by
 * searching for clause keywords, so they depend on the spelling and spacing the builders use.
 */
#include "vantor/query/read_statements.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/setting_words.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/sql_text/type_names.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::identifier_fingerprint;
using TypeKind = model::FieldType::Kind;


// Sum and Avg share one usage, and Min and Max fall to the default. An operator added to the enum
// would be guarded as MinMax unless it gets its own case here.
QueryUsage usage_of(AggregateOp op) {
  switch (op) {
    case AggregateOp::Count: return QueryUsage::Count;
    case AggregateOp::Sum:
    case AggregateOp::Avg: return QueryUsage::SumAvg;
    default: return QueryUsage::MinMax;
  }
}

// The earliest of " GROUP BY ", " ORDER BY ", " LIMIT " at or after `from`, or npos.
std::size_t earliest_tail(std::string_view sql, std::size_t from) {
  // npos is the largest size_t, so std::min gives way to a real hit and npos survives only when no
  // keyword is found. The search is case-sensitive and needs a space on both sides of the keyword.
  std::size_t at = std::string_view::npos;
  for (std::string_view keyword : {" GROUP BY ", " ORDER BY ", " LIMIT "}) at = std::min(at, sql.find(keyword, from));
  return at;
}

// The number of marks in a prefix of the SQL is also the zero-based index of the value for the
// next mark. The row-classification splice derives its bind position from this.
std::size_t count_placeholders(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
}

// Zero passes for both numbers, which lets the ListQuery overload hand in 0 for an absent limit or
// offset.
Result<void, VantorError> check_paging(std::int64_t limit, std::int64_t offset) {
  if (limit < 0) return std::unexpected(build_error(fmt::format("LIMIT must be non-negative, got {}", limit)));
  if (offset < 0) return std::unexpected(build_error(fmt::format("OFFSET must be non-negative, got {}", offset)));
  return {};
}

// "SELECT <columns> FROM <table>[ WHERE <conditions AND soft-delete test>]" and its binds.
Result<BuiltStatement, VantorError> select_where(const ModelDefinition& m, std::string_view columns,
                                                 const std::vector<FilterCondition>& conditions,
                                                 bool include_deleted) {
  // Handing over no soft-delete column is what lets deleted rows through. Otherwise the marker
  // test becomes part of the same rendered condition, and an empty result means that no WHERE is
  // written.
  VERIDED_TRY(where,
              render_filter_condition(conditions, include_deleted ? std::nullopt : soft_delete_column(m), m.dialect, m));
  VERIDED_TRY(table, m.quoted_table());
  BuiltStatement s;
  s.sql = fmt::format("SELECT {} FROM {}", columns, *table);
  if (*where) {
    s.sql += " WHERE " + (*where)->text;
    s.values = std::move((*where)->values);
  }
  return s;
}

}  // namespace

Result<bool, VantorError> read_order_direction(const std::optional<std::string>& order_dir) {
  constexpr std::string_view kDirections[] = {"asc", "desc"};
  // An empty text is refused as every other word setting refuses one: only absent is the default.
  if (!order_dir) return false;
  // The position decides the answer: "desc" sits at index 1, so reordering kDirections would flip
  // the sort.
  if (auto at = core::setting_words::find(*order_dir, kDirections)) return *at == 1;
  return unexpected(VantorError::QueryBuild{
      core::setting_words::unknown_word_message("order_dir", *order_dir, "an order direction", kDirections)});
}

namespace {

// " ORDER BY <column> ASC|DESC" for a field of the model; the unknown-column refusal names
// the requested name and the model's fields. A typed column of a native model is
// named through its table (as GROUP BY names it), not through its text alias.
Result<std::string, VantorError> order_clause(const ModelDefinition& m, const std::string& order_by,
                                              bool descending) {
  // The name becomes part of the SQL text and cannot be bound as a value, so it must be a field of
  // the model and also a plain identifier before it is used.
  if (!m.find_field(order_by))
    return std::unexpected(build_error(fmt::format("unknown column in ORDER BY ({})", m.unknown_field_text(order_by))));
  if (!model::is_sql_identifier(order_by))
    return std::unexpected(build_error(fmt::format("invalid identifier in ORDER BY: {}", order_by)));
  // Sorting reveals the relative order of a column's values even when the column is not selected,
  // so ordering is checked as a usage of its own.
  if (auto r = refuse_classified_column(m, order_by, QueryUsage::Ordering); !r) return std::unexpected(r.error());
  VERIDED_TRY(column, m.group_by_reference(order_by));
  return fmt::format(" ORDER BY {} {}", *column, descending ? "DESC" : "ASC");
}

// The select item of one aggregate spec, its output name checked and recorded.
Result<std::string, VantorError> aggregate_item(const ModelDefinition& m, const AggregateSpec& spec,
                                                std::set<std::string>& names) {
  const std::string_view op = aggregate_op_name(spec.op);
  if (spec.field == "*" && spec.op != AggregateOp::Count)
    return std::unexpected(build_error(fmt::format("{} does not support wildcard field \"*\"; specify a column name", op)));
  // COUNT(*) names no column, so the field lookup, the identifier test and the classified-column
  // guard apply only to a named field.
  if (spec.field != "*") {
    if (!m.find_field(spec.field))
      return std::unexpected(
          build_error(fmt::format("unknown column in {} ({})", op, m.unknown_field_text(spec.field))));
    if (!model::is_sql_identifier(spec.field))
      return std::unexpected(build_error(
          fmt::format("invalid field name in {}: {} (must match [a-zA-Z_][a-zA-Z0-9_]*)", op, spec.field)));
    if (auto r = refuse_classified_column(m, spec.field, usage_of(spec.op)); !r) return std::unexpected(r.error());
  }
  // The output name is tested whether it was given or derived, since both end up in the SELECT
  // list. The refusal carries a fingerprint of the name instead of the name.
  const std::string output = aggregate_alias(spec);
  if (!model::is_sql_identifier(output))
    return std::unexpected(build_error(fmt::format("invalid aggregate alias ({}) (must match [a-zA-Z_][a-zA-Z0-9_]*)",
                                                   identifier_fingerprint(output))));
  // The set already holds the GROUP BY keys when build_aggregate_sql calls this, so an alias
  // "region" is refused while region is also a key.
  if (auto r = check_unique_output_name(names, output); !r) return std::unexpected(r.error());
  // The star must not reach aggregate_expression, which would quote it as a column name.
  VERIDED_TRY(expression, spec.field == "*" ? Result<std::string, VantorError>(fmt::format("{}(*)", op))
                                            : aggregate_expression(m, spec.op, spec.field));
  VERIDED_TRY(quoted, m.quote(output));
  return fmt::format("{} as {}", *expression, *quoted);
}

}  // namespace

std::string_view aggregate_op_name(AggregateOp op) {
  static constexpr std::string_view kNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
  // The enum value is the index, so this order must match AggregateOp from Count = 0 to Max = 4. A
  // new operator needs its name here too, or the lookup reads past the end.
  return kNames[static_cast<std::size_t>(op)];
}

std::string aggregate_alias(const AggregateSpec& spec) {
  if (spec.alias) return *spec.alias;
  std::string op(aggregate_op_name(spec.op));
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return spec.field == "*" ? op + "_star" : op + "_" + spec.field;
}

Result<BuiltStatement, VantorError> build_read_by_pk_sql(const ModelDefinition& m, const Value& key,
                                                         bool include_deleted) {
  // "SELECT {columns} FROM {table} WHERE {key} = ? [AND {marker} IS NULL]" in one buffer;
  // the names are checked in the order key, columns, marker, table.
  const std::string_view key_column = m.primary_key_column();
  // The key name is validated before anything is written, and the marker name likewise below. That
  // is why the results of append_quoted can be ignored for these two.
  if (auto ok = model::validate_sql_identifier(key_column); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(columns, m.select_list());
  // A null marker means that deleted rows are wanted or that the model has no soft-delete field.
  // Both leave out the IS NULL test.
  const FieldDef* marker = include_deleted ? nullptr : m.soft_delete_field();
  if (marker)
    if (auto ok = model::validate_sql_identifier(marker->name); !ok) return std::unexpected(ok.error());
  BuiltStatement s;
  s.sql.reserve(columns->size() + m.table.size() + 64);
  s.sql += "SELECT ";
  s.sql += *columns;
  s.sql += " FROM ";
  // The table name has had no check up to here, so the result of this append does matter.
  if (auto ok = dialect::append_quoted(s.sql, m.table, m.dialect); !ok) return std::unexpected(ok.error());
  s.sql += " WHERE ";
  (void)dialect::append_quoted(s.sql, key_column, m.dialect);
  s.sql += " = ";
  s.sql += m.column_placeholder(key_column);
  if (marker) {
    s.sql += " AND ";
    (void)dialect::append_quoted(s.sql, marker->name, m.dialect);
    s.sql += " IS NULL";
  }
  // IS NULL takes no value, so the key is the only bind with or without the marker test. It is
  // converted by the rules of the primary key field.
  VERIDED_TRY(bound, column_value(m, m.primary_key_field(), key));
  s.values.push_back(std::move(*bound));
  return s;
}

Result<void, VantorError> check_unique_output_name(std::set<std::string>& names, std::string_view name) {
  // The insertion is both the test and the record, so call this exactly once for each output
  // column. A second call with the same name fails.
  if (!names.emplace(name).second)
    return std::unexpected(build_error(fmt::format(
        "duplicate output column name in aggregate SELECT list: {} — a GROUP BY key and an aggregate alias (or two "
        "aliases) cannot share a name, because the result rows are keyed by column name and one of the two would be "
        "silently discarded",
        name)));
  return {};
}

Result<std::string, VantorError> aggregate_expression(const ModelDefinition& m, AggregateOp op,
                                                      std::string_view column) {
  VERIDED_TRY(q, m.quote(column));
  const std::string_view name = aggregate_op_name(op);
  const FieldDef* f = m.find_field(column);
  const bool min_max = op == AggregateOp::Min || op == AggregateOp::Max;
  // On a native model the place of the cast decides what is compared. A timestamp is aggregated as
  // a timestamp and only the result becomes text, while Json and Uuid values become text first and
  // MIN or MAX then compares those texts.
  if (f && min_max && m.native()) {
    const TypeKind k = f->field_type.effective_kind();
    if (k == TypeKind::Timestamp) return fmt::format("{}({})::text", name, *q);
    if (k == TypeKind::Json || k == TypeKind::Uuid) return fmt::format("{}({}::text)", name, *q);
  }
  std::string expression = fmt::format("{}({})", name, *q);
  if (!f) return expression;
  const TypeKind k = f->field_type.unwrap_once().kind();
  // The last argument separates whole results from fractional ones: a sum of integers passes
  // false, while a float sum or an average passes true, as the average of 1 and 2 is 1.5. COUNT,
  // MIN and MAX keep the plain expression.
  if (op == AggregateOp::Sum && k == TypeKind::Integer) return cast_numeric(m.dialect, expression, false);
  if ((op == AggregateOp::Sum && k == TypeKind::Float) ||
      (op == AggregateOp::Avg && (k == TypeKind::Integer || k == TypeKind::Float)))
    return cast_numeric(m.dialect, expression, true);
  return expression;
}

Result<BuiltStatement, VantorError> build_aggregate_sql(const ModelDefinition& m,
                                                        const std::vector<AggregateSpec>& specs,
                                                        const std::vector<std::string>& group_by,
                                                        const std::optional<Value>& filter) {
  if (specs.empty()) return std::unexpected(build_error("aggregate query requires at least one AggregateSpec"));
  // Every grouping column is looked up before the classified-column guard runs on the first one,
  // so an unknown name is reported ahead of a classified one.
  for (const auto& column : group_by)
    if (!m.find_field(column))
      return std::unexpected(
          build_error(fmt::format("unknown column in GROUP BY ({})", m.unknown_field_text(column))));
  for (const auto& column : group_by)
    if (auto r = refuse_classified_column(m, column, QueryUsage::Grouping); !r) return std::unexpected(r.error());
  // One set serves both loops below, so keys and aggregates are checked against each other. It
  // also refuses a column listed twice in group_by.
  std::set<std::string> names;
  std::vector<std::string> items;
  for (const auto& column : group_by) {
    if (auto r = check_unique_output_name(names, column); !r) return std::unexpected(r.error());
    VERIDED_TRY(e, m.select_expression(column));
    items.push_back(std::move(*e));
  }
  for (const auto& spec : specs) {
    VERIDED_TRY(item, aggregate_item(m, spec, names));
    items.push_back(std::move(*item));
  }
  VERIDED_TRY(conditions, parse_filter(filter.value_or(Value()), m));
  // The soft-delete column is passed unconditionally, so for a model that has one, aggregates
  // leave deleted rows out and offer no switch for it.
  VERIDED_TRY(where, render_filter_condition(*conditions, soft_delete_column(m), m.dialect, m));
  VERIDED_TRY(table, m.quoted_table());
  BuiltStatement s;
  s.sql = fmt::format("SELECT {} FROM {}", fmt::join(items, ", "), *table);
  if (*where) {
    s.sql += " WHERE " + (*where)->text;
    s.values = std::move((*where)->values);
  }
  // Grouping adds no binds, so the values stay those of the WHERE. Quoting and casts aside,
  // grouping by region with a Sum of amount gives "SELECT region, SUM(amount) as sum_amount FROM t
  // GROUP BY region".
  if (!group_by.empty()) {
    std::vector<std::string> refs;
    for (const auto& column : group_by) {
      VERIDED_TRY(ref, m.group_by_reference(column));
      refs.push_back(std::move(*ref));
    }
    s.sql += fmt::format(" GROUP BY {}", fmt::join(refs, ", "));
  }
  return s;
}

Result<BuiltStatement, VantorError> build_list_sql(const ModelDefinition& m, const ListQuery& list) {
  if (auto ok = check_paging(list.limit.value_or(0), list.offset.value_or(0)); !ok) return std::unexpected(ok.error());
  std::string columns;
  if (list.columns.empty()) {
    VERIDED_TRY(all, m.select_list());
    columns = std::move(*all);
  } else {
    for (const auto& c : list.columns) {
      if (!m.find_field(c))
        return std::unexpected(build_error(fmt::format("unknown column in SELECT ({})", m.unknown_field_text(c))));
      VERIDED_TRY(e, m.select_expression(c));
      columns += (columns.empty() ? "" : ", ") + *e;
    }
  }
  // The head brings the values of its WHERE. ORDER BY adds none, so the limit and then the offset
  // must be pushed after them to match their placeholders.
  VERIDED_TRY(head, select_where(m, columns, list.conditions, list.include_deleted));
  BuiltStatement s = std::move(*head);
  if (list.order_by) {
    VERIDED_TRY(clause, order_clause(m, *list.order_by, list.descending));
    s.sql += *clause;
  }
  if (list.limit) {
    s.sql += " LIMIT ?";
    s.values.push_back(Value(*list.limit));
  }
  if (list.offset) {
    s.sql += " OFFSET ?";
    s.values.push_back(Value(*list.offset));
  }
  return s;
}

Result<BuiltStatement, VantorError> build_list_sql(const ModelDefinition& m, const Value* filter,
                                                   const std::optional<std::string>& order_by,
                                                   const std::optional<std::string>& order_dir, std::int64_t limit,
                                                   std::int64_t offset, bool include_deleted) {
  if (auto ok = check_paging(limit, offset); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(columns, m.select_list());
  std::vector<FilterCondition> conditions;
  // A null filter pointer leaves the conditions empty, so only the soft-delete test can still
  // produce a WHERE.
  if (filter) {
    VERIDED_TRY(parsed, parse_filter(*filter, m));
    conditions = std::move(*parsed);
  }
  VERIDED_TRY(head, select_where(m, *columns, conditions, include_deleted));
  BuiltStatement s = std::move(*head);
  // The direction is read only when there is a column to order by; without one, order_dir is not
  // looked at.
  if (order_by) {
    VERIDED_TRY(descending, read_order_direction(order_dir));
    VERIDED_TRY(clause, order_clause(m, *order_by, *descending));
    s.sql += *clause;
  }
  s.sql += " LIMIT ? OFFSET ?";
  s.values.push_back(Value(limit));
  s.values.push_back(Value(offset));
  return s;
}

Result<std::string, VantorError> scope_where_clause(std::string_view sql, const ModelDefinition& m) {
  VERIDED_TRY(column, m.quote(m.tenant_column_name()));
  const std::string conjunct = fmt::format("{} = {}", *column, m.column_placeholder(m.tenant_column_name()));
  // The 7 is the length of " WHERE ". For example "SELECT a FROM t WHERE b = ? LIMIT ?" becomes
  // "SELECT a FROM t WHERE tenant = ? AND b = ? LIMIT ?", so the tenant value goes before the one
  // for b.
  if (auto at = sql.find(" WHERE "); at != std::string_view::npos) {
    const std::size_t after = at + 7;
    return fmt::format("{}{} AND {}", sql.substr(0, after), conjunct, sql.substr(after));
  }
  if (auto at = earliest_tail(sql, 0); at != std::string_view::npos)
    return fmt::format("{} WHERE {}{}", sql.substr(0, at), conjunct, sql.substr(at));
  return fmt::format("{} WHERE {}", sql, conjunct);
}

Result<BuiltStatement, VantorError> apply_row_classification_filter(const ModelDefinition& m, BuiltStatement s,
                                                                    std::uint8_t clearance) {
  if (!m.row_classified) return s;
  // The splice computes a position in the value list from a count of marks in the text. That holds
  // only when both lists have the same length, so a mismatch is an error and the statement is not
  // run with shifted values.
  const std::size_t marks = count_placeholders(s.sql);
  if (marks != s.values.size())
    return std::unexpected(build_error(fmt::format(
        "row-classification predicate for model '{}' not spliced: the statement carries {} `?` placeholder(s) for "
        "{} bound value(s), so the clearance bind index cannot be established",
        m.name, marks, s.values.size())));
  VERIDED_TRY(column, m.quote(m.classification_column_name()));
  const std::string predicate =
      fmt::format("{} <= {}", *column, m.column_placeholder(m.classification_column_name()));
  // This view and the pieces cut from it point into s.sql, so s.sql must stay untouched until the
  // rewritten text is complete.
  const std::string_view sql = s.sql;
  std::string rewritten;
  std::size_t insert_at = 0;
  if (auto at = sql.find(" WHERE "); at != std::string_view::npos) {
    const std::size_t condition_start = at + 7;
    const std::size_t tail = earliest_tail(sql, condition_start);
    const std::string_view condition =
        sql.substr(condition_start, tail == std::string_view::npos ? std::string_view::npos : tail - condition_start);
    // The parentheses keep the predicate binding over the whole old condition: "b = ? OR c = ?"
    // becomes "cls <= ? AND (b = ? OR c = ?)". Without them the OR would let rows past the
    // predicate.
    rewritten = fmt::format("{} WHERE {} AND ({}){}", sql.substr(0, at), predicate, condition,
                            tail == std::string_view::npos ? std::string_view() : sql.substr(tail));
    // Marks ahead of the WHERE come first in the values. In "UPDATE t SET a = ?, b = ? WHERE id =
    // ?" there are two, so the clearance goes in at index 2, before the id.
    insert_at = count_placeholders(sql.substr(0, at));
  } else {
    // With no tail keyword this is npos and substr takes the whole text. In "SELECT a FROM t LIMIT
    // ?" the head has no mark, so the clearance lands at index 0 and the limit moves to 1.
    const std::size_t tail = earliest_tail(sql, 0);
    const std::string_view head = sql.substr(0, tail);
    rewritten = fmt::format("{} WHERE {}{}", head, predicate,
                            tail == std::string_view::npos ? std::string_view() : sql.substr(tail));
    insert_at = count_placeholders(head);
  }
  s.sql = std::move(rewritten);
  s.values.insert(s.values.begin() + static_cast<std::ptrdiff_t>(insert_at), Value(static_cast<int>(clearance)));
  // Hints sit at the same positions as the values, so they shift together. An empty list stays
  // empty.
  if (!s.hints.empty()) s.hints.insert(s.hints.begin() + static_cast<std::ptrdiff_t>(insert_at), 255);
  return s;
}

void decode_typed_in_place(Value& value, const FieldDef& field, Dialect dialect) {
  switch (field.field_type.effective_kind()) {
    case TypeKind::Float:
      // An integer 3 becomes 3.0. Values of another kind are left as they are.
      if (value.is_integer()) value = Value(static_cast<double>(value.as_integer()));
      return;
    case TypeKind::Boolean:
      if (value.is_integer()) value = Value(value.as_integer() != 0);
      return;
    case TypeKind::Timestamp:
      // A text that the conversion does not accept stays unchanged and raises no error.
      if (dialect == Dialect::MySql && value.is_string())
        if (auto rfc = mysql_datetime_to_rfc3339(value.as_string().view())) value = Value(*rfc);
      return;
    default: return;
  }
}

// These kinds must match the cases of decode_typed_in_place. A kind added only there would be
// reported here as needing no decoding.
bool decodes_typed(const FieldDef& field) {
  switch (field.field_type.effective_kind()) {
    case TypeKind::Float:
    case TypeKind::Boolean:
    case TypeKind::Timestamp: return true;
    default: return false;
  }
}

ValueMap row_to_record(ValueMap row, const ModelDefinition& m) {
  // Fields missing from the row are skipped, so a row with only some of the columns works too.
  for (const auto& f : m.fields)
    if (Value* v = row.find(f.name)) decode_typed_in_place(*v, f, m.dialect);
  return row;
}

ValueMap decode_aggregate_row(const ValueMap& row, const ModelDefinition& m, const std::vector<std::string>& group_by) {
  ValueMap out = row;
  // Only the keys are decoded, because an aggregate may carry the name of a field. A COUNT aliased
  // to the boolean field "active" with the value 3 would otherwise turn into true.
  for (const auto& column : group_by)
    if (const FieldDef* f = m.find_field(column))
      if (Value* v = out.find(column)) decode_typed_in_place(*v, *f, m.dialect);
  return out;
}

}  // namespace verided::vantor::query
