// The read statements of a model that are not plain lists: the read of one row by key and
// the grouped aggregate SELECT; the list statement with ordering and paging; the two
// splices that narrow an already built read (the tenant equality and the row
// classification predicate); and the decoding of result records by the model's types.
//
// Pure functions; the classified-column guard reads the calling thread's caller
// clearance. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::query {

enum class AggregateOp : std::uint8_t { Count, Sum, Avg, Min, Max };
// "COUNT", "SUM", "AVG", "MIN", "MAX".
std::string_view aggregate_op_name(AggregateOp op);

struct AggregateSpec {
  AggregateOp op = AggregateOp::Count;
  std::string field;  // a column, or "*" for COUNT(*)
  std::optional<std::string> alias;
};

// The alias, else "count_star" for "*", else the lower-case op, "_" and the field.
std::string aggregate_alias(const AggregateSpec& spec);

Result<BuiltStatement, VantorError> build_read_by_pk_sql(const ModelDefinition& model, const core::Value& key,
                                                         bool include_deleted);
Result<BuiltStatement, VantorError> build_aggregate_sql(const ModelDefinition& model,
                                                        const std::vector<AggregateSpec>& specs,
                                                        const std::vector<std::string>& group_by,
                                                        const std::optional<core::Value>& filter);
Result<std::string, VantorError> aggregate_expression(const ModelDefinition& model, AggregateOp op,
                                                      std::string_view column);
Result<void, VantorError> check_unique_output_name(std::set<std::string>& names, std::string_view name);

// "SELECT <columns> FROM t [WHERE ...] [ORDER BY c ASC|DESC] [LIMIT ?] [OFFSET ?]"; every
// column when `columns` is empty; soft-deleted rows left out unless asked for. The order
// column and the selected columns must be fields of the model (refused by name otherwise);
// each is written as a quoted identifier.
struct ListQuery {
  std::vector<FilterCondition> conditions;
  std::vector<std::string> columns;
  std::optional<std::string> order_by;
  bool descending = false;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool include_deleted = false;
};
Result<BuiltStatement, VantorError> build_list_sql(const ModelDefinition& model, const ListQuery& list);

// Whether an order direction asks for descending order: none and "asc" ascend, "desc"
// descends, each read as people read it (any case, white space around it, look-alike
// letters). Any other text ("descending", "dsc", an empty one) is a QueryBuild error naming the known
// directions: read as ascending it would hand back the rows in the order not asked for.
Result<bool, VantorError> read_order_direction(const std::optional<std::string>& order_dir);

// The page statement of a generated List node: every field (typed columns read as text on
// a native PostgreSQL model), the filter document's conditions and the soft-delete test,
// then " ORDER BY" when `order_by` names a field (refused, by name, when it names
// none; the direction read by read_order_direction; typed columns qualified by
// the table so that ordering uses the typed column), and always " LIMIT ? OFFSET ?".
// Negative limits and offsets are refused before anything else.
Result<BuiltStatement, VantorError> build_list_sql(const ModelDefinition& model, const core::Value* filter,
                                                   const std::optional<std::string>& order_by,
                                                   const std::optional<std::string>& order_dir, std::int64_t limit,
                                                   std::int64_t offset, bool include_deleted);

// The tenant equality made the first conjunct of the statement's WHERE (or a new WHERE
// before GROUP BY / ORDER BY / LIMIT); the caller binds the tenant at its placeholder.
Result<std::string, VantorError> scope_where_clause(std::string_view sql, const ModelDefinition& model);

// For a row-classified model: "<classification column> <= ?" ANDed before the existing
// condition, with the clearance bound at the index its placeholder takes.
Result<BuiltStatement, VantorError> apply_row_classification_filter(const ModelDefinition& model,
                                                                    BuiltStatement statement,
                                                                    std::uint8_t clearance);

// A result record with each field's column read by the field's type (booleans from
// integers, floats from integers, MySQL DATETIME texts as RFC 3339); other columns kept.
core::ValueMap row_to_record(core::ValueMap row, const ModelDefinition& model);
// An aggregate record: the GROUP BY keys read by their fields' types, aggregates kept.
core::ValueMap decode_aggregate_row(const core::ValueMap& row, const ModelDefinition& model,
                                    const std::vector<std::string>& group_by);
// One value read as the field's type, in place: a value the type leaves as it is is not
// copied.
void decode_typed_in_place(core::Value& value, const model::FieldDef& field, Dialect dialect);
// Whether decode_typed_in_place can change a value of the field at all (on some dialect).
bool decodes_typed(const model::FieldDef& field);

}  // namespace verided::vantor::query
