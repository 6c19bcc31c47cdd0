// The List and Count bodies: a filtered, ordered page of a model's rows with the number
// of rows the filter matches, and that number alone. Both statements of a List call
// (the page, then the total) are separate reads on the node's pool, not a transaction.
// Rows are returned as stored, bounded by the caller's row clearance and the call's
// tenant; masking of classified fields belongs to the express API.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result_try.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/nodes/read_pipeline.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/scoped_statements.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using crud_node::BuiltStatement;
using workflow::NodeError;

constexpr std::int64_t kDefaultPageSize = 100;
constexpr std::int64_t kMaxPageSize = 1000;

// The List node's inputs; a wrongly typed optional input counts as absent.
struct PageRequest {
  const Value* filter = nullptr;
  std::optional<std::string> order_by;
  std::optional<std::string> order_dir;
  std::int64_t limit = kDefaultPageSize;
  std::int64_t offset = 0;
  bool include_deleted = false;
};

// A text input, none when absent or null; another kind is refused (dropped, an ordering asked
// for would be lost).
Result<std::optional<std::string>, NodeError> text_input(const core::ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(crud_node::wrong_kind(name, "a string", *v));
  return std::optional<std::string>(std::string(v->as_string().view()));
}

// An Integer input, none when absent or null; another kind is refused (dropped, a limit would
// become every row).
Result<std::optional<std::int64_t>, NodeError> integer_input(const core::ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  if (!v->is_integer()) return std::unexpected(crud_node::wrong_kind(name, "an integer", *v));
  return std::optional<std::int64_t>(v->as_integer());
}

// A negative limit passes through: the builder refuses it.
Result<PageRequest, NodeError> page_request(const core::ValueMap& inputs) {
  PageRequest page;
  page.filter = inputs.find("filter");
  VERIDED_TRY(order_by, text_input(inputs, "order_by"));
  VERIDED_TRY(order_dir, text_input(inputs, "order_dir"));
  VERIDED_TRY(limit, integer_input(inputs, "limit"));
  VERIDED_TRY(offset, integer_input(inputs, "offset"));
  VERIDED_TRY(include_deleted, crud_node::flag_input(inputs, "include_deleted"));
  page.order_by = std::move(*order_by);
  page.order_dir = std::move(*order_dir);
  if (*limit) page.limit = std::min(**limit, kMaxPageSize);
  if (*offset) page.offset = **offset;
  page.include_deleted = *include_deleted;
  return page;
}

// The count statement of the filter; a Null filter is none.
Result<BuiltStatement, NodeError> count_statement(const NodeCall& call, const Value* filter, bool include_deleted) {
  std::optional<Value> document;
  if (filter) document = *filter;
  auto built = query::build_count_sql(*call.model, document, include_deleted);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  return std::move(*built);
}

// The "count" column as a signed 64-bit integer; 0 when it cannot be read as one.
std::int64_t count_column(const sql::Row& row) {
  auto count = row.get<std::int64_t>("count");
  return count ? *count : 0;
}

// The count statement through the read pipeline.
Result<sql::Query, NodeError> count_query(const NodeCall& call, const Value* filter, bool include_deleted,
                                          std::string_view event) {
  VERIDED_TRY(built, count_statement(call, filter, include_deleted));
  return prepared_read(call, std::move(*built), event);
}

// The count row, fetched as exactly one row; `failure_context` names a driver failure.
async::Task<Result<std::int64_t, NodeError>> fetch_count(sql::Pool pool, sql::Query query,
                                                         std::string_view failure_context) {
  auto fetching = pool.fetch_one(std::move(query));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(crud_node::node_error_from_driver(failure_context, std::move(row.error())));
  co_return count_column(*row);
}

}  // namespace

async::Task<workflow::NodeResult> run_list(NodeCall call) {
  VERIDED_CO_TRY(given_page, page_request(call.inputs));
  const PageRequest& page = *given_page;
  auto built = query::build_list_sql(*call.model, page.filter, page.order_by, page.order_dir, page.limit, page.offset,
                                     page.include_deleted);
  if (!built) co_return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  VERIDED_CO_TRY(query, prepared_read(call, std::move(*built), call.traits().statement_message));
  auto fetching = call.pool.fetch_all(std::move(*query));
  auto rows = co_await std::move(fetching);
  if (!rows) co_return std::unexpected(crud_node::node_error_from_driver("list failed", std::move(rows.error())));
  VERIDED_CO_TRY(records, records_of(*rows, call));

  VERIDED_CO_TRY(total_query, count_query(call, page.filter, page.include_deleted, {}));
  auto counting = fetch_count(call.pool, std::move(*total_query), "count query failed");
  VERIDED_CO_TRY(total, co_await std::move(counting));
  const auto count = static_cast<std::int64_t>(records->size());
  co_return crud_node::outputs("records", std::move(*records), "count", count, "total", *total);
}

async::Task<workflow::NodeResult> run_count(NodeCall call) {
  VERIDED_CO_TRY(given_flag, crud_node::flag_input(call.inputs, "include_deleted"));
  const bool include_deleted = *given_flag;
  VERIDED_CO_TRY(query,
              count_query(call, call.inputs.find("filter"), include_deleted, call.traits().statement_message));
  auto counting = fetch_count(call.pool, std::move(*query), "count failed");
  VERIDED_CO_TRY(count, co_await std::move(counting));
  co_return core::ValueMap{{"count", *count}};
}

}  // namespace verided::vantor::nodes
