/*
 * Turns row restrictions into a WHERE clause with bound values, in stages. Typed conditions go
 * through merge_tenant_filter, which folds them into one document keyed by column and adds the
 * tenant entry; parse_filter splits a document back into conditions, and render_filter_condition
 * writes the SQL text and collects the values. The tenant has to be merged before parsing, since
 * rendering adds the soft-delete test but no tenant condition of its own. Refusals travel as
 * VantorError results, and the caller's clearance is consulted while rendering, not while parsing.
 */
#include "vantor/query/filter.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using core::ValueMap;
using model::identifier_fingerprint;
using model::shown_name;
using OpKind = FilterOp::Kind;
using TypeKind = model::FieldType::Kind;

VantorError invalid_filter(std::string text) { return VantorError::InvalidFilter{std::move(text)}; }

// The via argument names the spelling that carried the null: an operator key such as $eq, the
// equality shorthand, or a debug name such as Gt when rendering refuses it. Doubled braces are
// fmt's escape for single ones.
VantorError bare_null(std::string_view column, std::string_view via) {
  return invalid_filter(fmt::format(
      "column {} is compared against a bare null via {}; in SQL a bare comparison against NULL is never true, so "
      "this filter would match no rows and return an empty result with no error. Spell the intent: {{\"$null\": "
      "true}} for IS NULL, {{\"$null\": false}} for IS NOT NULL, or omit the column to place no filter on it",
      shown_name(column), via));
}

struct OperatorName {
  std::string_view key;
  OpKind kind;
};
// Read in both directions: comparison_kind goes from key to kind, document_key from kind to key. A
// comparison operator missing here would be refused as unknown in parsing and get an empty
// document key. $in and $null stay out because their operands take other shapes.
constexpr OperatorName kComparisons[] = {{"$eq", OpKind::Eq},   {"$ne", OpKind::Ne}, {"$gt", OpKind::Gt},
                                         {"$gte", OpKind::Gte}, {"$lt", OpKind::Lt}, {"$lte", OpKind::Lte},
                                         {"$like", OpKind::Like}};

std::optional<OpKind> comparison_kind(std::string_view key) {
  for (const auto& o : kComparisons)
    if (o.key == key) return o.kind;
  return std::nullopt;
}

// One operator of a column's operator object as a condition.
Result<FilterCondition, VantorError> parse_operator(std::string_view column, std::string_view key,
                                                    const Value& operand) {
  if (auto kind = comparison_kind(key)) {
    if (operand.is_null()) return std::unexpected(bare_null(column, key));
    return FilterCondition::compare(std::string(column), *kind, operand);
  }
  if (key == "$in") {
    if (!operand.is_array()) return std::unexpected(invalid_filter("$in requires an array value"));
    // One null refuses the whole list, as SQL's IN never matches a row through a NULL element. An
    // empty array gets past this loop and later renders as 1 = 0.
    for (const auto& v : operand.as_array())
      if (v.is_null()) return std::unexpected(bare_null(column, "$in"));
    return FilterCondition::in_list(std::string(column), operand.as_array());
  }
  if (key == "$null") {
    if (!operand.is_bool()) return std::unexpected(invalid_filter("$null requires a boolean value"));
    return FilterCondition::null_check(std::string(column), operand.as_bool());
  }
  return std::unexpected(invalid_filter(fmt::format("unknown operator: {}", key)));
}

// Both results count as filtering in refuse_classified_column, so the split changes only the
// wording of a refusal: In reports "WHERE filter", while Gt, Ne, Like and IsNull report "WHERE
// range/ordering filter".
QueryUsage usage_of(const FilterOp& op) {
  return op.kind == OpKind::Eq || op.kind == OpKind::In ? QueryUsage::Equality : QueryUsage::Range;
}

// A condition on a column the model does not have. Checked before any text is written:
// SQLite reads an unknown double-quoted name as a string literal, so the condition would
// compare two constants and quietly match no row (or every row).
VantorError unknown_column(const ModelDefinition& model, std::string_view column) {
  return invalid_filter(fmt::format("unknown column ({})", model.unknown_field_text(column)));
}

Result<void, VantorError> refuse_unknown_columns(const ModelDefinition& model,
                                                 const std::vector<FilterCondition>& conditions) {
  for (const auto& c : conditions)
    if (!model.find_field(c.column)) return std::unexpected(unknown_column(model, c.column));
  return {};
}

// Every condition's column checked against the caller's clearance. An equality or IN test
// is as telling as a range: a count over bisected IN lists recovers a masked value in a few
// calls, so only the exempt columns pass whatever the operator.
Result<void, VantorError> refuse_classified_conditions(
    const ModelDefinition& model, const std::vector<FilterCondition>& conditions) {
  for (const auto& c : conditions)
    if (auto r = refuse_classified_column(model, c.column, usage_of(c.op)); !r) return r;
  return {};
}

// The document entry of one typed condition: the value itself for Eq, else {op: operand}.
Value document_entry(const FilterCondition& c) {
  switch (c.op.kind) {
    case OpKind::IsNull: return ValueMap{{"$null", Value(c.op.null_wanted)}};
    case OpKind::Eq: return c.values.front();
    case OpKind::In: return ValueMap{{"$in", Value(core::Array(c.values))}};
    default: return ValueMap{{c.op.document_key(), c.values.front()}};
  }
}

// The entry as an operator object, the equality shorthand spelled out as "$eq".
ValueMap as_operator_object(const Value& entry) {
  if (entry.is_object()) return entry.as_object();
  return ValueMap{{"$eq", entry}};
}

// Adds one typed condition's entry to the document, combining it with the column's
// earlier conditions so that all of them apply.
Result<void, VantorError> merge_entry(ValueMap& document, const FilterCondition& c) {
  Value entry = document_entry(c);
  Value* earlier = document.find(c.column);
  if (!earlier) {
    document.insert(c.column, std::move(entry));
    return {};
  }
  // Gt 5 followed by Lt 10 on one column becomes {"$gt": 5, "$lt": 10}. An earlier Eq, stored as
  // the bare value 5, is first rewritten as {"$eq": 5} so that a second operator can join it. The
  // work is done on a copy, so a refusal leaves the document's entry as it was.
  ValueMap combined = as_operator_object(*earlier);
  for (const auto& [key, operand] : as_operator_object(entry)) {
    if (const Value* same = combined.find(key)) {
      // An exact repeat adds nothing and is skipped. IsNull(true) and IsNull(false) share the key
      // $null but differ in operand, so that pair is refused.
      if (*same == operand) continue;
      return std::unexpected(invalid_filter(fmt::format(
          "filter condition on column {} repeats operator {} with a different value; a column holds one value "
          "per operator, so one of the two conditions would be silently dropped from the query",
          shown_name(c.column), c.op.debug())));
    }
    combined.insert(key, operand);
  }
  *earlier = Value(std::move(combined));
  return {};
}

// Strictly a text comparison: with tenant "7", a condition holding the integer 7 does not count as
// the same tenant, and merge_tenant_filter refuses it.
bool is_tenant_equality(const FilterCondition& c, std::string_view tenant) {
  return c.op.kind == OpKind::Eq && c.values.size() == 1 && c.values[0].is_string() &&
         c.values[0].as_string().view() == tenant;
}

}  // namespace

// The names returned here are also entries of from_spelling, so a name converts back to the same
// kind, and for IsNull to the same null_wanted.
std::string_view FilterOp::name() const {
  switch (kind) {
    case OpKind::Eq: return "eq";
    case OpKind::Ne: return "ne";
    case OpKind::Gt: return "gt";
    case OpKind::Gte: return "gte";
    case OpKind::Lt: return "lt";
    case OpKind::Lte: return "lte";
    case OpKind::Like: return "like";
    case OpKind::In: return "in";
    case OpKind::IsNull: return null_wanted ? "is_null" : "is_not_null";
  }
  return "";
}

std::optional<FilterOp> FilterOp::from_spelling(std::string_view spelling) {
  static constexpr std::pair<std::string_view, FilterOp> kSpellings[] = {
      {"eq", {OpKind::Eq}},    {"=", {OpKind::Eq}},      {"==", {OpKind::Eq}},   {"ne", {OpKind::Ne}},
      {"!=", {OpKind::Ne}},    {"<>", {OpKind::Ne}},     {"gt", {OpKind::Gt}},   {">", {OpKind::Gt}},
      {"gte", {OpKind::Gte}},  {">=", {OpKind::Gte}},    {"lt", {OpKind::Lt}},   {"<", {OpKind::Lt}},
      {"lte", {OpKind::Lte}},  {"<=", {OpKind::Lte}},    {"like", {OpKind::Like}}, {"in", {OpKind::In}},
      {"is_null", {OpKind::IsNull, true}}, {"is_not_null", {OpKind::IsNull, false}},
  };
  for (const auto& [text, op] : kSpellings)
    if (text == spelling) return op;
  return std::nullopt;
}

std::string FilterOp::debug() const {
  switch (kind) {
    case OpKind::Eq: return "Eq";
    case OpKind::Ne: return "Ne";
    case OpKind::Gt: return "Gt";
    case OpKind::Gte: return "Gte";
    case OpKind::Lt: return "Lt";
    case OpKind::Lte: return "Lte";
    case OpKind::Like: return "Like";
    case OpKind::In: return "In";
    case OpKind::IsNull: return null_wanted ? "IsNull(true)" : "IsNull(false)";
  }
  return "";
}

// In and IsNull give an empty text because render_filter_condition writes their SQL itself; its
// default branch needs a non-empty operator for the kinds that reach it.
std::string_view FilterOp::sql_operator() const {
  switch (kind) {
    case OpKind::Eq: return "=";
    case OpKind::Ne: return "!=";
    case OpKind::Gt: return ">";
    case OpKind::Gte: return ">=";
    case OpKind::Lt: return "<";
    case OpKind::Lte: return "<=";
    case OpKind::Like: return "LIKE";
    default: return "";
  }
}

std::string_view FilterOp::document_key() const {
  switch (kind) {
    case OpKind::In: return "$in";
    case OpKind::IsNull: return "$null";
    default:
      for (const auto& o : kComparisons)
        if (o.kind == kind) return o.key;
  }
  return "";
}

std::string_view usage_text(QueryUsage usage) {
  switch (usage) {
    case QueryUsage::Grouping: return "GROUP BY";
    case QueryUsage::MinMax: return "MIN/MAX operand";
    case QueryUsage::SumAvg: return "SUM/AVG operand";
    case QueryUsage::Count: return "COUNT(column) operand";
    case QueryUsage::Equality: return "WHERE filter";
    case QueryUsage::Range: return "WHERE range/ordering filter";
    case QueryUsage::Ordering: return "ORDER BY";
  }
  return "";
}

// Stops at the first bad entry and returns no partial list. {"age": {"$gte": 18, "$lt": 65},
// "city": "Oslo"} yields three conditions: Gte 18 and Lt 65 on age, then Eq on city.
Result<std::vector<FilterCondition>, VantorError> parse_filter(const Value& filter, const ModelDefinition& model) {
  std::vector<FilterCondition> out;
  if (filter.is_null()) return out;
  if (!filter.is_object()) return std::unexpected(invalid_filter("filter must be an object"));
  for (const auto& [key, value] : filter.as_object()) {
    const std::string_view column = key.view();
    if (!model.find_field(column)) return std::unexpected(unknown_column(model, column));
    std::vector<FilterCondition> produced;
    if (value.is_object()) {
      for (const auto& [op_key, operand] : value.as_object()) {
        VERIDED_TRY(c, parse_operator(column, op_key.view(), operand));
        produced.push_back(std::move(*c));
      }
    } else if (value.is_null()) {
      return std::unexpected(bare_null(column, "the equality shorthand"));
    } else {
      produced.push_back(FilterCondition::compare(std::string(column), OpKind::Eq, value));
    }
    for (auto& c : produced) out.push_back(std::move(c));
  }
  return out;
}

// Each condition is checked on its own before it is merged, so a refusal names its own operator.
// An empty list still gives an object, which leaves merge_tenant_filter something to add the
// tenant to.
Result<Value, VantorError> validate_filter_conditions(const std::vector<FilterCondition>& conditions) {
  ValueMap document;
  for (const auto& c : conditions) {
    // Only a null check may come without operands, its intent being held in null_wanted; an empty
    // In list is refused here too.
    if (c.values.empty() && c.op.kind != OpKind::IsNull)
      return std::unexpected(invalid_filter(fmt::format(
          "filter condition on column {} uses operator {} but carries no value; a value-less condition would be "
          "silently dropped from the query",
          shown_name(c.column), c.op.debug())));
    if (c.op.kind != OpKind::IsNull)
      for (const auto& v : c.values)
        if (v.is_null())
          return std::unexpected(invalid_filter(fmt::format(
              "filter condition on column {} uses operator {} against a bare null; a bare comparison against NULL "
              "is never true in SQL, so the condition would match no rows. Use FilterCondition.is_null(column) for IS "
              "NULL or FilterCondition.is_not_null(column) for IS NOT NULL",
              shown_name(c.column), c.op.debug())));
    if (auto r = merge_entry(document, c); !r) return std::unexpected(r.error());
  }
  return Value(std::move(document));
}

void add_tenant_condition(ValueMap& filter, std::string_view tenant_column, std::string_view tenant) {
  filter.insert(tenant_column, Value(tenant));
}

// A model that is not multi-tenant gets its document back without a scope, whatever the tenant
// argument holds, and gets none if there were no conditions. A multi-tenant model without a tenant
// is refused; with one, a successful result holds at least {tenant_column: tenant}.
Result<std::optional<Value>, VantorError> merge_tenant_filter(
    const ModelDefinition& model, const std::optional<std::vector<FilterCondition>>& conditions,
    const std::optional<std::string>& tenant) {
  std::optional<Value> document;
  if (conditions) {
    VERIDED_TRY(converted, validate_filter_conditions(*conditions));
    document = std::move(*converted);
  }
  if (!model.multi_tenant) return document;
  if (!tenant) return std::unexpected(VantorError::TenantRequired{model.name});
  const std::string_view column = model.tenant_column_name();
  // Has to run before add_tenant_condition, which replaces the column's entry: an Eq on another
  // tenant would vanish there, and the caller would get the resolved tenant's rows without notice.
  // An Eq on the same tenant passes, as replacing it changes nothing.
  if (conditions)
    for (const auto& c : *conditions)
      if (c.column == column && !is_tenant_equality(c, *tenant))
        return std::unexpected(invalid_filter(
            fmt::format("filter condition on tenant column '{}' of model '{}' conflicts with the resolved tenant "
                        "scope; the scope is supplied by the transaction or the tenant_id argument, and a different "
                        "condition on that column would be silently replaced by it",
                        column, model.name)));
  if (auto r = model::validate_sql_identifier(column); !r) return std::unexpected(r.error());
  Value merged = document ? std::move(*document) : Value(ValueMap{});
  if (!merged.is_object())
    return std::unexpected(VantorError::TenantScopeUnproven{model.name, std::string(column)});
  add_tenant_condition(merged.as_object(), column, *tenant);
  return std::optional<Value>(std::move(merged));
}

// The first test that applies decides. The primary key passes in a WHERE but goes on to the level
// check under Grouping or Ordering. Levels are thresholds: a clearance equal to the column's level
// passes, a lower one is refused.
Result<void, VantorError> refuse_classified_column(const ModelDefinition& model, std::string_view column,
                                                   QueryUsage usage) {
  if (!model.has_classified_fields()) return {};
  if (model.multi_tenant && column == model.tenant_column_name()) return {};
  const bool filtering = usage == QueryUsage::Equality || usage == QueryUsage::Range;
  if (filtering && column == model.primary_key_column()) return {};
  const model::FieldDef* field = model.find_field(column);
  // An unknown column passes because it has no level to compare; render_filter_condition refuses
  // such a column before it asks here.
  if (!field || field->allow_query_reference) return {};
  const auto level = model::declared_level(*field);
  if (!level || classification::current_clearance_level() >= *level) return {};
  return std::unexpected(VantorError::ClassifiedColumnRefused{model.name, std::string(usage_text(usage)),
                                                              identifier_fingerprint(column)});
}

namespace {

// A LIKE pattern is a text, matched against a column that holds text or a number.
Result<void, VantorError> check_like(std::string_view column, const model::FieldDef* field, const Value& pattern) {
  if (!pattern.is_string())
    return std::unexpected(invalid_filter(fmt::format("LIKE on column '{}' takes a text pattern, got {}", column,
                                                      value_kind_name(pattern.kind()))));
  if (!field) return {};
  const auto kind = field->field_type.effective_kind();
  if (kind != TypeKind::Boolean && kind != TypeKind::Bytes) return {};
  return std::unexpected(invalid_filter(fmt::format("LIKE matches texts, and field '{}' is {}", column,
                                                    field->field_type.debug())));
}

}  // namespace

// Text and values grow in the same pass, and a branch that writes a placeholder pushes its value
// in the same order; reordering one without the other would bind values to the wrong columns. Both
// refusals cover the whole list before any text is written, unknown columns first, because the
// clearance check lets those through.
Result<std::optional<WhereClause>, VantorError> render_filter_condition(
    const std::vector<FilterCondition>& conditions, const std::optional<std::string>& soft_delete_column,
    Dialect dialect, const ModelDefinition& model) {
  if (auto r = refuse_unknown_columns(model, conditions); !r) return std::unexpected(r.error());
  if (auto r = refuse_classified_conditions(model, conditions); !r)
    return std::unexpected(r.error());
  WhereClause clause;
  std::size_t conjuncts = 0;
  auto add = [&](std::string_view text) {
    if (conjuncts++ > 0) clause.text += " AND ";
    clause.text += text;
  };
  for (const auto& c : conditions) {
    // Checked again although parse_filter refuses nulls, because conditions can also be built
    // directly through FilterCondition.
    if (c.op.kind != OpKind::IsNull)
      for (const auto& v : c.values)
        if (v.is_null()) return std::unexpected(bare_null(c.column, c.op.debug()));
    VERIDED_TRY(q, dialect::quote_identifier(c.column, dialect));
    const std::string_view placeholder = model.column_placeholder(c.column);
    const model::FieldDef* field = model.find_field(c.column);
    switch (c.op.kind) {
      case OpKind::In: {
        if (c.values.empty()) {
          // IN () is a syntax error on PostgreSQL and MySQL; an empty set matches no row.
          add("1 = 0");
          break;
        }
        std::string list;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
          if (i) list += ", ";
          list += placeholder;
          VERIDED_TRY(bound, column_value(model, field, c.values[i], FieldUse::Compare));
          clause.values.push_back(std::move(*bound));
        }
        add(fmt::format("{} IN ({})", *q, list));
        break;
      }
      case OpKind::IsNull: add(fmt::format("{} {}", *q, c.op.null_wanted ? "IS NULL" : "IS NOT NULL")); break;
      case OpKind::Like: {
        // The pattern is bound as it stands behind a plain ?, without column_value, since it is
        // text to match and not a value of the column's type. Calling front() needs at least one
        // operand, which FilterCondition::compare supplies.
        if (auto ok = check_like(c.column, field, c.values.front()); !ok) return std::unexpected(ok.error());
        // PostgreSQL has LIKE for texts alone: another column is matched by its text, as the
        // other databases match it.
        const bool as_text =
            dialect == Dialect::Postgres && field && field->field_type.effective_kind() != TypeKind::Text;
        // An integer column age on PostgreSQL becomes "age"::text LIKE ?.
        add(fmt::format("{}{} LIKE ?", *q, as_text ? "::text" : ""));
        clause.values.push_back(c.values.front());
        break;
      }
      default: {
        VERIDED_TRY(bound, column_value(model, field, c.values.front(), FieldUse::Compare));
        add(fmt::format("{} {} {}", *q, c.op.sql_operator(), placeholder));
        clause.values.push_back(std::move(*bound));
      }
    }
  }
  // Binds no value, so the order of the values is untouched. It is added even when there are no
  // conditions, so an empty filter still leaves out soft-deleted rows if a column was passed.
  VERIDED_TRY(deleted, render_null_condition(soft_delete_column, dialect));
  if (*deleted) add(**deleted);
  // No conjunct means no clause at all, since a WHERE followed by an empty text would not parse.
  if (conjuncts == 0) return std::optional<WhereClause>();
  return std::optional<WhereClause>(std::move(clause));
}

// A missing column is a success that holds nothing, while a name that cannot be quoted is an
// error, so callers test the Result first and the optional second.
Result<std::optional<std::string>, VantorError> render_null_condition(const std::optional<std::string>& column,
                                                                      Dialect dialect) {
  if (!column) return std::optional<std::string>();
  VERIDED_TRY(q, dialect::quote_identifier(*column, dialect));
  return std::optional<std::string>(*q + " IS NULL");
}

// Supplies the argument that render_filter_condition takes under the same name; passing none there
// instead leaves soft-deleted rows in the result.
std::optional<std::string> soft_delete_column(const ModelDefinition& model) {
  const model::FieldDef* f = model.soft_delete_field();
  if (!f) return std::nullopt;
  return f->name;
}

}  // namespace verided::vantor::query
