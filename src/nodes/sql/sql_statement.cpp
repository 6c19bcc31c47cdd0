#include "nodes/sql/sql_statement.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_sql.hpp"
#include "sql/text_spans.hpp"

namespace verided::nodes::sql_nodes {

namespace statement_detail {

// How a column's cells are read first, by the column's normalised type name.
enum class ReadAs { Bool, Integer, Float, Bytes, Text };

ReadAs read_as(const sql::Column& column) {
  static constexpr std::string_view kBool[] = {"BOOL", "BOOLEAN"};
  static constexpr std::string_view kInteger[] = {"INT", "INT2", "INT4", "INT8", "SMALLINT", "INTEGER", "BIGINT"};
  static constexpr std::string_view kFloat[] = {"REAL", "FLOAT", "FLOAT4", "FLOAT8", "DOUBLE", "NUMERIC", "DECIMAL"};
  static constexpr std::string_view kBytes[] = {"BLOB", "BYTEA"};
  const std::string_view name = sql::normalised_type_name(column);
  auto in = [name](const auto& names) { return std::find(std::begin(names), std::end(names), name) != std::end(names); };
  if (in(kBool)) return ReadAs::Bool;
  if (in(kInteger)) return ReadAs::Integer;
  if (in(kFloat)) return ReadAs::Float;
  if (in(kBytes)) return ReadAs::Bytes;
  return ReadAs::Text;
}

// The cell's value, made by `make` from what a Value is built from, so the value is built
// where it is to live. A cell that the column's own reading cannot take goes down the
// chain: text, integer, float, boolean, else null (SQL NULL always ends there).
template <class Make>
decltype(auto) make_cell_value(const sql::Cell& cell, const sql::Column& column, ReadAs how, Make&& make) {
  switch (how) {
    case ReadAs::Bool:
      if (auto* b = std::get_if<bool>(&cell)) return make(*b);
      // Integers stand for booleans on SQLite and in MySQL's TINYINT(1).
      if (auto* i = std::get_if<std::int64_t>(&cell); i && (column.dynamic || column.int_bits == 8))
        return make(*i != 0);
      break;
    case ReadAs::Integer:
      if (auto* i = std::get_if<std::int64_t>(&cell)) return make(*i);
      break;
    case ReadAs::Float:
      if (auto* d = std::get_if<double>(&cell)) return make(*d);
      break;
    case ReadAs::Bytes:
      if (auto* b = std::get_if<sql::Bytes>(&cell)) return make(core::SharedBytes(std::span<const std::uint8_t>(*b)));
      if (auto* s = std::get_if<std::string>(&cell)) return make(core::SharedBytes(std::string_view(*s)));
      break;
    case ReadAs::Text: break;
  }
  if (auto* s = std::get_if<std::string>(&cell)) return make(std::string_view(*s));
  if (auto* i = std::get_if<std::int64_t>(&cell)) return make(*i);
  if (auto* d = std::get_if<double>(&cell)) return make(*d);
  if (auto* b = std::get_if<bool>(&cell)) return make(*b);
  return make(nullptr);
}

// One output key per distinct column name, in key order; a repeated name takes the value
// of its last column. Also the column names in column order, as the output lists them.
struct RowShape {
  std::vector<std::size_t> order;
  std::vector<core::SharedText> keys;
  std::vector<ReadAs> reads;
  std::vector<core::SharedText> names;
};

RowShape row_shape(const sql::Columns& columns) {
  RowShape shape;
  shape.names.reserve(columns.size());
  for (const auto& column : columns) shape.names.emplace_back(column.name);
  std::vector<std::size_t> order(columns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a].name < columns[b].name; });
  shape.order.reserve(order.size());
  shape.keys.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && columns[order[k]].name == columns[order[k + 1]].name) continue;
    shape.order.push_back(order[k]);
  }
  for (std::size_t c : shape.order) shape.keys.emplace_back(columns[c].name);
  shape.reads.reserve(columns.size());
  for (const auto& column : columns) shape.reads.push_back(read_as(column));
  return shape;
}

// The shape of the columns last converted on this thread, made again only for other
// columns: a statement kept prepared gives the same columns run after run, so most results
// skip sorting the names and reading the types. The columns held here keep their address
// from standing for other columns.
const RowShape& shape_of(const std::shared_ptr<const sql::Columns>& columns) {
  thread_local std::shared_ptr<const sql::Columns> shaped;
  thread_local RowShape shape;
  if (shaped != columns) {
    shape = row_shape(*columns);
    shaped = columns;
  }
  return shape;
}

}  // namespace statement_detail

using namespace statement_detail;

bool uses_named_params(std::string_view sql, sql::Backend backend) {
  return uses_named_params(sql, sql::text_spans::lexicon(backend));
}

bool uses_named_params(std::string_view sql, const sql::text_spans::Lexicon& lexicon) {
  return sql::text_spans::uses_named_parameters(sql, lexicon);
}

bool named_params_alike_in_every_session(std::string_view sql, sql::Backend backend) {
  if (backend != sql::Backend::MySql || sql.find('\\') == std::string_view::npos) return true;
  return sql::text_spans::named_parameters_alike(sql, sql::text_spans::session_lexicon(backend, false),
                                                 sql::text_spans::session_lexicon(backend, true));
}

Result<std::string, workflow::NodeError> rewrite_named_params(std::string_view sql, const core::Value* params,
                                                              std::vector<sql::Value>& arguments,
                                                              const sql::text_spans::Lexicon& lexicon) {
  const core::ValueMap* values = params ? params->if_object() : nullptr;
  std::string out;
  out.reserve(sql.size() + 8);
  std::size_t copied = 0;
  std::size_t counter = 0;
  for (const auto& parameter : sql::text_spans::named_parameters(sql, lexicon)) {
    const core::Value* value = values ? values->find(parameter.name) : nullptr;
    if (!value)
      return unexpected(workflow::NodeError::invalid_input(
          "params", fmt::format("object with key '{}'", parameter.name),
          fmt::format("missing key '{}'", parameter.name)));
    out.append(sql.substr(copied, parameter.at - copied));
    fmt::format_to(std::back_inserter(out), "${}", ++counter);
    node_sql::value_to_sql_argument(arguments, *value);
    copied = parameter.end;
  }
  out.append(sql.substr(copied));
  return out;
}

Result<std::string, workflow::NodeError> rewrite_named_params(std::string_view sql, const core::Value* params,
                                                              std::vector<sql::Value>& arguments,
                                                              sql::Backend backend) {
  return rewrite_named_params(sql, params, arguments, sql::text_spans::lexicon(backend));
}

Result<sql::Query, workflow::NodeError> prepare_statement(std::string sql, ParamStyle style, const core::Value* params,
                                                          sql::Backend backend) {
  return prepare_statement(std::move(sql), style, params, sql::text_spans::lexicon(backend));
}

Result<sql::Query, workflow::NodeError> prepare_statement(std::string sql, ParamStyle style, const core::Value* params,
                                                          const sql::text_spans::Lexicon& lexicon) {
  const bool named = style == ParamStyle::Named || (style == ParamStyle::Auto && uses_named_params(sql, lexicon));
  if (named) {
    std::vector<sql::Value> arguments;
    VERIDED_TRY(rewritten, rewrite_named_params(sql, params, arguments, lexicon));
    sql::Query query(std::move(*rewritten));
    query.params() = std::move(arguments);
    return query;
  }
  sql::Query query(std::move(sql));
  if (const core::Array* values = params ? params->if_array() : nullptr) {
    query.params().reserve(values->size());
    for (const core::Value& v : *values) node_sql::value_to_sql_argument(query.params(), v);
  }
  return query;
}

ConvertedRows convert_rows(const std::vector<sql::Row>& rows, std::optional<std::uint64_t> limit) {
  ConvertedRows out;
  if (rows.empty()) return out;
  const RowShape& shape = shape_of(rows.front().shared_columns());
  out.columns.reserve(shape.names.size());
  for (const core::SharedText& name : shape.names) out.columns.emplace_back(name);
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(rows.size(), limit.value_or(rows.size())));
  out.rows.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    const sql::Row& row = rows[r];
    core::ValueMap::Entries entries;
    entries.reserve(shape.order.size());
    for (std::size_t k = 0; k < shape.order.size(); ++k) {
      const std::size_t c = shape.order[k];
      const core::SharedText& key = shape.keys[k];
      make_cell_value(row.cell(c), row.columns()[c], shape.reads[c],
                      [&](auto&& v) { entries.emplace_back(key, std::forward<decltype(v)>(v)); });
    }
    // The shape's keys are distinct and in key order.
    out.rows.emplace_back(core::ValueMap::from_sorted_entries(std::move(entries)));
  }
  return out;
}

}  // namespace verided::nodes::sql_nodes
