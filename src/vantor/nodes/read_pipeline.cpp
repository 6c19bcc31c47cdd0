/*
 * Prepares reads for sending and decodes their rows, but sends nothing itself: the node bodies run
 * the queries on their pool. A read-back splits its key list into shares, builds a list statement
 * for each and passes it through prepared_read, the path that List and Count also take. The first
 * error ends the call, so a failing share discards the queries prepared before it.
 */
#include "vantor/nodes/read_pipeline.hpp"

#include <algorithm>
#include <string>

#include "core/result_try.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/query/bind_budget.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using workflow::NodeError;

// Binds a read-back statement carries besides its keys: the tenant, the clearance, the
// limit and the offset.
constexpr std::size_t kReadBackFixedBinds = 4;

// Integer keys greatest first without repeats (so that the shares concatenate in key
// order); any other list as given.
std::vector<Value> read_back_order(std::vector<Value> keys) {
  // A single non-integer key leaves the whole list untouched, repeats included.
  if (!std::all_of(keys.begin(), keys.end(), [](const Value& k) { return k.is_integer(); })) return keys;
  // Sorting has to come first because std::unique drops only adjacent repeats: 3, 7, 3, 9 becomes
  // 9, 7, 3, 3 and then 9, 7, 3.
  std::sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return a.as_integer() > b.as_integer(); });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const Value& a, const Value& b) { return a.as_integer() == b.as_integer(); }),
             keys.end());
  return keys;
}

// {"<key column>": {"$in": [keys...]}}.
Value keys_filter(std::string_view key_column, core::Array keys) {
  core::ValueMap in;
  in.insert("$in", Value(std::move(keys)));
  core::ValueMap filter;
  filter.insert(key_column, Value(std::move(in)));
  return Value(std::move(filter));
}

}  // namespace

Result<sql::Query, NodeError> prepared_read(const NodeCall& call, query::BuiltStatement statement,
                                            std::string_view event) {
  VERIDED_TRY(scoped, crud_node::intercept_if_scoped(std::move(statement), call));
  VERIDED_TRY(bounded, crud_node::bound_by_clearance(std::move(*scoped), call));
  // Logged before placeholder translation; the event receives the statement text but not the bound
  // values.
  if (!event.empty()) crud_node::log_statement(call.traits().log_target, event, bounded->sql);
  VERIDED_TRY(text, crud_node::translated_and_proven(bounded->sql, *call.model, call.clearance));
  // The values must come from the bounded statement, not the one passed in, since the tenant and
  // clearance steps can add binds of their own.
  return connection::bound_untyped(std::move(*text), bounded->values);
}

Result<core::Array, NodeError> records_of(const std::vector<sql::Row>& rows, const NodeCall& call) {
  return crud_node::rows_to_model_records(rows, *call.model, call.scope);
}

Result<std::vector<sql::Query>, NodeError> read_back_statements(const NodeCall& call, std::vector<Value> keys) {
  const model::ModelDefinition& m = *call.model;
  const std::vector<Value> ordered = read_back_order(std::move(keys));
  // The dialect's limit must exceed the four reserved binds, as share is unsigned and also the
  // loop's step. With a limit of 1000, a share is 996 keys, and 2000 keys give three statements of
  // 996, 996 and 8.
  const std::size_t share = query::bind_limit(m.dialect) - kReadBackFixedBinds;
  const std::optional<std::string> key_column(std::string(m.primary_key_column()));
  const std::optional<std::string> descending("DESC");
  std::vector<sql::Query> statements;
  for (std::size_t at = 0; at < ordered.size(); at += share) {
    const std::size_t end = std::min(ordered.size(), at + share);
    core::Array part(ordered.begin() + static_cast<std::ptrdiff_t>(at),
                     ordered.begin() + static_cast<std::ptrdiff_t>(end));
    // Taken before part is moved into the filter. One row per key is enough, because a primary key
    // matches at most one row.
    const auto limit = static_cast<std::int64_t>(part.size());
    const Value filter = keys_filter(*key_column, std::move(part));
    auto built = query::build_list_sql(m, &filter, key_column, descending, limit, 0, false);
    if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
    VERIDED_TRY(query, prepared_read(call, std::move(*built), {}));
    statements.push_back(std::move(*query));
  }
  return statements;
}

}  // namespace verided::vantor::nodes
