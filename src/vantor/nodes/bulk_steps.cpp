/*
 * Carries a batch from its first statement to its read-back, turning each driver failure into a
 * NodeError that opens with the caller's context. The caller holds the transaction that
 * begin_batch yields and passes its connection to run_write for one statement after another, then
 * hands the transaction to commit_batch. Key discovery depends on that single connection, because
 * MySQL keeps the last generated key per connection. fetch_all_of takes the pool instead, so it
 * sees the batch's rows only after the commit.
 */
#include "vantor/nodes/bulk_steps.hpp"

#include <utility>

#include "core/result_try.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/query/bind_budget.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using workflow::NodeError;

// Binds of one record beyond its fields: the automatic created_at and updated_at.
constexpr std::size_t kTimestampBinds = 2;

// The keys MySQL generated for the rows an INSERT just wrote on this connection: an
// AUTO_INCREMENT statement of known row count takes consecutive values (step
// auto_increment_increment) from the first, which LAST_INSERT_ID() names.
async::Task<Result<std::vector<Value>, NodeError>> mysql_generated_keys(sql::Connection& connection,
                                                                        std::uint64_t rows,
                                                                        std::string_view context) {
  // LAST_INSERT_ID() is kept per connection, so this has to run on the connection that did the
  // INSERT and before another INSERT on it.
  auto fetching =
      connection.fetch_one(sql::Query("SELECT LAST_INSERT_ID() AS first_id, @@auto_increment_increment AS step"));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(row.error())));
  auto first = row->get<std::int64_t>("first_id");
  auto step = row->get<std::int64_t>("step");
  std::vector<Value> keys;
  // A first key of 0 means that no key was generated. That and an unreadable column give an empty
  // list rather than an error, so the write itself still counts.
  if (!first || !step || *first == 0) co_return keys;
  // With a first key of 10, a step of 2 and 3 rows, the keys are 10, 12 and 14.
  for (std::uint64_t i = 0; i < rows; ++i) keys.emplace_back(*first + static_cast<std::int64_t>(i) * *step);
  co_return keys;
}

// A model without a primary key field counts as integer-keyed.
bool integer_key(const model::ModelDefinition& m) {
  const model::FieldDef* key = m.primary_key_field();
  return !key || key->field_type.effective_kind() == model::FieldType::Kind::Integer;
}

}  // namespace

std::size_t bulk_chunk_records(const NodeCall& call) {
  // The tenant takes a bind only under a scope: a model of 8 fields needs 10 binds per record
  // without one and 11 with it.
  const std::size_t per_record = call.model->fields.size() + kTimestampBinds + (call.scope ? 1 : 0);
  return query::rows_per_statement(call.model->dialect, per_record, kBulkChunkRecords);
}

Result<const core::Array*, NodeError> items_input(const core::ValueMap& inputs) {
  const Value* items = inputs.find("items");
  if (!items || !items->is_array()) return std::unexpected(NodeError::missing_input("items"));
  // The pointer leads into the caller's inputs, which must outlive its use.
  return &items->as_array();
}

async::Task<Result<sql::Transaction, NodeError>> begin_batch(sql::Pool pool, std::string_view context) {
  auto beginning = pool.begin();
  auto transaction = co_await std::move(beginning);
  if (!transaction) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(transaction.error())));
  co_return std::move(*transaction);
}

// Takes the transaction by value, so the caller gives it up whether the commit succeeds or fails.
async::Task<Result<void, NodeError>> commit_batch(sql::Transaction transaction, std::string_view context) {
  auto committing = transaction.commit();
  auto committed = co_await std::move(committing);
  if (!committed) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(committed.error())));
  co_return Result<void, NodeError>{};
}

// The clause starts with a space because callers append it straight to the finished statement.
Result<std::string, NodeError> returning_key_clause(const model::ModelDefinition& m) {
  if (m.dialect == Dialect::MySql) return std::string();
  auto expression = m.select_expression(m.primary_key_column());
  if (!expression) return std::unexpected(crud_node::node_error_from_vantor(std::move(expression.error())));
  return " RETURNING " + *expression;
}

// The connection and the context are borrowed, so both must live until the task finishes.
async::Task<Result<WriteOutcome, NodeError>> run_write(sql::Connection& connection, ModelPtr model, sql::Query query,
                                                       std::vector<Value> supplied_keys, std::uint64_t max_generated,
                                                       std::string_view context) {
  WriteOutcome outcome;
  if (model->dialect != Dialect::MySql) {
    auto running = connection.run(std::move(query));
    auto result = co_await std::move(running);
    if (!result) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(result.error())));
    outcome.affected = result->rows_affected;
    for (const sql::Row& row : result->rows) {
      // One key that can't be decoded fails the whole write, although the statement has already
      // run on the connection.
      VERIDED_CO_TRY(key, crud_node::decode_inserted_key(row, model->primary_key_column(), *model));
      outcome.keys.push_back(std::move(*key));
    }
    co_return outcome;
  }
  auto running = connection.execute(std::move(query));
  auto result = co_await std::move(running);
  if (!result) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(result.error())));
  outcome.affected = result->rows_affected;
  if (!supplied_keys.empty()) {
    // A statement that changed nothing reports no keys, so its supplied keys are not taken for
    // written rows.
    if (outcome.affected > 0) outcome.keys = std::move(supplied_keys);
    co_return outcome;
  }
  if (outcome.affected == 0 || !integer_key(*model)) co_return outcome;
  // MySQL counts 2 affected rows when ON DUPLICATE KEY UPDATE changes an existing row. The upsert
  // passes a limit of 1, so min(2, 1) yields one key and not a second that belongs to no row.
  auto generating = mysql_generated_keys(connection, std::min(outcome.affected, max_generated), context);
  VERIDED_CO_TRY(keys, co_await std::move(generating));
  outcome.keys = std::move(*keys);
  co_return outcome;
}

async::Task<Result<std::vector<sql::Row>, NodeError>> fetch_all_of(sql::Pool pool, std::vector<sql::Query> statements,
                                                                   std::string_view context) {
  std::vector<sql::Row> rows;
  // Rows are gathered in statement order, and the first failure discards those already read.
  for (sql::Query& statement : statements) {
    auto fetching = pool.fetch_all(std::move(statement));
    auto part = co_await std::move(fetching);
    if (!part) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(part.error())));
    for (sql::Row& row : *part) rows.push_back(std::move(row));
  }
  co_return rows;
}

}  // namespace verided::vantor::nodes
