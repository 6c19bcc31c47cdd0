// Filters: the two caller-facing forms of a row restriction (a filter document keyed by
// column, and typed FilterConditions) and the steps that turn them into one checked WHERE
// clause: typed conditions into a document, the tenant scope merged in, the document
// parsed against the model (unknown columns, operators and bare nulls refused), and the
// conditions rendered with `?` placeholders and their bound values, each condition's
// column first guarded by the caller's clearance. Values never enter the text; column names are
// checked against the model and quoted first, and a refusal names the column and the model's
// fields.
//
// Pure functions, except that the classified-column guard reads the calling thread's
// caller clearance. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::query {

using model::ModelDefinition;

struct FilterOp {
  enum class Kind : std::uint8_t { Eq, Ne, Gt, Gte, Lt, Lte, Like, In, IsNull };
  Kind kind = Kind::Eq;
  bool null_wanted = true;  // IsNull only: true IS NULL, false IS NOT NULL

  static FilterOp is_null(bool wanted) { return {Kind::IsNull, wanted}; }
  // "Eq", ..., "In", "IsNull(true)", "IsNull(false)".
  std::string debug() const;
  // "=", "!=", ">", ">=", "<", "<=", "LIKE"; empty for In and IsNull.
  std::string_view sql_operator() const;
  // "$eq", ..., "$in", "$null".
  std::string_view document_key() const;
  // The canonical name: "eq", "ne", "gt", "gte", "lt", "lte", "like", "in", "is_null",
  // "is_not_null".
  std::string_view name() const;
  // The operator a caller spelled: a canonical name or a symbol ("=", "==", "!=", "<>",
  // ">", ">=", "<", "<="), matched exactly; none for anything else.
  static std::optional<FilterOp> from_spelling(std::string_view spelling);
  friend bool operator==(const FilterOp&, const FilterOp&) = default;
};

struct FilterCondition {
  std::string column;
  FilterOp op;
  std::vector<core::Value> values;

  static FilterCondition compare(std::string column, FilterOp::Kind kind, core::Value value) {
    return {std::move(column), {kind, true}, {std::move(value)}};
  }
  static FilterCondition in_list(std::string column, std::vector<core::Value> values) {
    return {std::move(column), {FilterOp::Kind::In, true}, std::move(values)};
  }
  static FilterCondition null_check(std::string column, bool wanted) {
    return {std::move(column), FilterOp::is_null(wanted), {}};
  }
};

// How a statement references a column; decides what the classified-column guard refuses.
enum class QueryUsage : std::uint8_t { Grouping, MinMax, SumAvg, Count, Equality, Range, Ordering };
// "GROUP BY", "MIN/MAX operand", "SUM/AVG operand", "COUNT(column) operand", "WHERE filter"
// (equality and IN), "WHERE range/ordering filter", "ORDER BY".
std::string_view usage_text(QueryUsage usage);

// A conjunction with one bound value per `?`, in text order.
struct WhereClause {
  std::string text;
  std::vector<core::Value> values;
};

// Null parses to no condition; otherwise an Object of column -> value (equality) or
// column -> {operator: operand}; conditions in column order, then operator order.
Result<std::vector<FilterCondition>, VantorError> parse_filter(const core::Value& filter,
                                                               const ModelDefinition& model);

// Typed conditions as a filter document. Several conditions on one column all apply:
// their operators share the column's operator object. The same operator twice on one
// column with different operands is refused, since one of them would be lost.
Result<core::Value, VantorError> validate_filter_conditions(const std::vector<FilterCondition>& conditions);

// The document of the typed conditions with the tenant scope of a multi-tenant model
// merged in; conditions on the tenant column other than equality to the tenant refused.
Result<std::optional<core::Value>, VantorError> merge_tenant_filter(
    const ModelDefinition& model, const std::optional<std::vector<FilterCondition>>& conditions,
    const std::optional<std::string>& tenant);

// filter[tenant_column] = tenant (a String), replacing any entry.
void add_tenant_condition(core::ValueMap& filter, std::string_view tenant_column, std::string_view tenant);

// Refuses a reference to a column whose level is above the caller's clearance, except the
// tenant column, the key (in filters) and fields that allow query references. Filters are
// refused whatever their operator: an equality tells as much as a range.
Result<void, VantorError> refuse_classified_column(const ModelDefinition& model, std::string_view column,
                                                   QueryUsage usage);

// The conjunction of the conditions (and the soft-delete IS NULL test), or none when there
// is no conjunct at all. An empty IN list is a condition no row meets: "1 = 0". Every
// WHERE of a filter is rendered here, so here a condition on a column the model does not
// have is refused ("unknown column (...)", whichever road built the conditions), and each
// condition's column is refused as refuse_classified_column decides.
Result<std::optional<WhereClause>, VantorError> render_filter_condition(
    const std::vector<FilterCondition>& conditions, const std::optional<std::string>& soft_delete_column,
    Dialect dialect, const ModelDefinition& model);

// "<quoted column> IS NULL", or none without a column.
Result<std::optional<std::string>, VantorError> render_null_condition(const std::optional<std::string>& column,
                                                                      Dialect dialect);

// The soft-delete column's name, when the model has one.
std::optional<std::string> soft_delete_column(const ModelDefinition& model);

}  // namespace verided::vantor::query
