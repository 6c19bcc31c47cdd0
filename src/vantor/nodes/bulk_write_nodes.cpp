// The BulkCreate and BulkUpsert bodies: many records written in one transaction that the
// first failure abandons whole, then the rows written read back by their keys (those the
// database returned or named, never the greatest keys of the table, which under
// concurrency or with text keys are other callers' rows). Records are returned as stored;
// masking of classified fields belongs to the express API.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/event_payload.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/express/express.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/nodes/bulk_steps.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/nodes/read_pipeline.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/sql_log_mask.hpp"

namespace verided::vantor::nodes {

namespace {

using core::Value;
using crud_node::BuiltStatement;
using workflow::NodeError;

constexpr std::string_view kBulkTarget = "verided_vantor::nodes::bulk";

// A write ready to run: its bound statement and the keys it carries (none when the
// database generates them).
struct PreparedWrite {
  sql::Query query;
  std::vector<Value> supplied_keys;
};

// BulkCreate's records: "items", or "records" only when "items" is absent.
Result<const core::Array*, NodeError> bulk_create_records(const core::ValueMap& inputs) {
  if (inputs.find("items")) return items_input(inputs);
  const Value* records = inputs.find("records");
  if (!records || !records->is_array()) return std::unexpected(NodeError::missing_input("items"));
  return &records->as_array();
}

// The record keys a chunk supplies, when every record supplies one.
std::vector<Value> supplied_keys(const model::ModelDefinition& m, const std::vector<Value>& chunk) {
  std::vector<Value> keys;
  for (const Value& record : chunk) {
    const Value* key = record.is_object() ? record.as_object().find(m.primary_key_column()) : nullptr;
    if (!key || key->is_null()) return {};
    keys.push_back(*key);
  }
  return keys;
}

// A row-classified model takes no write without a classification, and these nodes have
// no input that could carry one.
Result<void, NodeError> refuse_row_classified(const model::ModelDefinition& m) {
  if (!m.row_classified) return {};
  return std::unexpected(crud_node::node_error_from_vantor(VantorError::RowClassificationRequired{m.name}));
}

void log_chunk(std::string_view sql, std::size_t chunk_size) {
  if (!observability::enabled(observability::Level::Debug)) return;
  observability::emit(observability::Level::Debug, kBulkTarget, "executing bulk create chunk",
                      {{"sql", mask_password_literals(sql)}, {"chunk_size", std::to_string(chunk_size)}});
}

// Translated and bound with the hint of each value, the key named back where the dialect can.
Result<sql::Query, NodeError> sendable_write(const model::ModelDefinition& m, BuiltStatement statement) {
  VERIDED_TRY(returning, returning_key_clause(m));
  VERIDED_TRY(text, crud_node::translated(statement.sql + *returning, m));
  return connection::bound_typed(std::move(*text), statement.values, statement.hints);
}

// One chunk's INSERT: the row-classification refusal, the statement (without the
// binding's tenant column, which the interception adds back with the tenant id), its
// event, translation and binding.
Result<PreparedWrite, NodeError> chunk_insert(const NodeCall& call, const std::vector<Value>& chunk) {
  const model::ModelDefinition& m = *call.model;
  if (auto refused = refuse_row_classified(m); !refused) return std::unexpected(std::move(refused.error()));
  std::optional<std::string> tenant_column;
  if (call.scope) tenant_column = call.scope->column_name;
  auto built = query::build_bulk_insert_sql(m, chunk, tenant_column);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  if (call.scope) {
    VERIDED_TRY(scoped, crud_node::upsert_with_conflict_guard(std::move(*built), *call.scope, m, std::nullopt));
    built = std::move(*scoped);
  }
  log_chunk(built->sql, chunk.size());
  VERIDED_TRY(query, sendable_write(m, std::move(*built)));
  return PreparedWrite{std::move(*query), supplied_keys(m, chunk)};
}

// The read of one row by key inside the batch, soft-deleted rows included, under the
// call's binding: the existence check and the verification read of BulkUpsert.
Result<sql::Query, NodeError> key_read(const NodeCall& call, const Value& key) {
  auto built = query::build_read_by_pk_sql(*call.model, key, true);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  VERIDED_TRY(scoped, crud_node::intercept_if_scoped(std::move(*built), call));
  VERIDED_TRY(text, crud_node::translated(scoped->sql, *call.model));
  return connection::bound_untyped(std::move(*text), scoped->values);
}

async::Task<Result<bool, NodeError>> row_exists(sql::Connection& connection, sql::Query query,
                                                std::string_view context) {
  auto fetching = connection.fetch_optional(std::move(query));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(crud_node::node_error_from_driver(context, std::move(row.error())));
  co_return row->has_value();
}

// One item's upsert: the row-classification refusal, the guard column, the statement
// with its tenant-guarded conflict clause, the interception, translation and binding.
Result<PreparedWrite, NodeError> item_upsert(const NodeCall& call, const core::ValueMap& item, const Value* key) {
  const model::ModelDefinition& m = *call.model;
  if (auto refused = refuse_row_classified(m); !refused) return std::unexpected(std::move(refused.error()));
  VERIDED_TRY(guard, crud_node::check_tenant_column(m, call.scope));
  std::optional<std::string> tenant_column;
  if (call.scope) tenant_column = call.scope->column_name;
  auto built = query::build_upsert_sql(m, item, *guard, tenant_column);
  if (!built) return std::unexpected(crud_node::node_error_from_vantor(std::move(built.error())));
  if (call.scope) {
    VERIDED_TRY(scoped, crud_node::upsert_with_conflict_guard(std::move(*built), *call.scope, m,
                                                              crud_node::ConflictGuard{*guard}));
    built = std::move(*scoped);
  }
  VERIDED_TRY(query, sendable_write(m, std::move(*built)));
  std::vector<Value> keys;
  if (key && !key->is_null()) keys.push_back(*key);
  return PreparedWrite{std::move(*query), std::move(keys)};
}

NodeError conflict_guard_refusal(const model::ModelDefinition& m, const Value& key) {
  return NodeError::execution_failed(fmt::format(
      "bulk upsert on model '{}': the conflict guard refused the write for primary key {}. No row with that primary "
      "key is visible under this tenant's scope, so nothing was created or updated. Refusing to report success for a "
      "write that did not land.",
      m.name, event_payload::format_record_id_for_event(m, &key)));
}

void warn_unlanded_item(const model::ModelDefinition& m, const Value& key) {
  observability::emit(
      observability::Level::Warn, kBulkTarget,
      "bulk upsert item affected no rows and no row with its primary key is readable; counted as neither created nor "
      "updated",
      {{"model", m.name}, {"record_id", event_payload::format_record_id_for_event(m, &key)}});
}

// The rows written, read back after the commit by their keys.
async::Task<Result<core::Array, NodeError>> read_back(const NodeCall& call, std::vector<Value> keys,
                                                      std::string_view context) {
  VERIDED_CO_TRY(statements, read_back_statements(call, std::move(keys)));
  auto fetching = fetch_all_of(call.pool, std::move(*statements), context);
  VERIDED_CO_TRY(rows, co_await std::move(fetching));
  co_return records_of(*rows, call);
}

// Counts of a BulkUpsert batch.
struct UpsertTally {
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::vector<Value> keys;

  void count(bool existed, std::vector<Value> written) {
    (existed ? updated : created) += 1;
    for (Value& k : written) keys.push_back(std::move(k));
  }
};

}  // namespace

async::Task<workflow::NodeResult> run_bulk_create(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(records, bulk_create_records(call.inputs));
  const core::Array& items = **records;
  if (items.empty()) co_return core::ValueMap{{"created_count", 0}, {"records", Value(core::Array{})}};

  auto beginning = begin_batch(call.pool, "bulk create begin failed");
  VERIDED_CO_TRY(transaction, co_await std::move(beginning));
  const std::size_t per_chunk = bulk_chunk_records(call);
  std::int64_t created = 0;
  std::vector<Value> keys;
  for (std::size_t at = 0; at < items.size(); at += per_chunk) {
    const std::vector<Value> chunk(items.begin() + static_cast<std::ptrdiff_t>(at),
                                   items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + per_chunk)));
    VERIDED_CO_TRY(insert, chunk_insert(call, chunk));
    auto writing = run_write(transaction->connection(), call.model, std::move(insert->query),
                             std::move(insert->supplied_keys), chunk.size(), "bulk create failed");
    VERIDED_CO_TRY(written, co_await std::move(writing));
    created += static_cast<std::int64_t>(written->affected);
    for (Value& k : written->keys) keys.push_back(std::move(k));
  }
  auto committing = commit_batch(std::move(*transaction), "bulk create commit failed");
  if (auto committed = co_await std::move(committing); !committed) co_return std::unexpected(std::move(committed.error()));

  auto reading = read_back(call, std::move(keys), "failed to fetch bulk created rows");
  VERIDED_CO_TRY(rows, co_await std::move(reading));
  const auto attempted = static_cast<std::int64_t>(items.size());
  express::report_bulk_outcome("bulk_create", m.name, attempted, created, attempted - created, std::nullopt);
  co_return crud_node::outputs("created_count", created, "records", std::move(*rows));
}

async::Task<workflow::NodeResult> run_bulk_upsert(NodeCall call) {
  const model::ModelDefinition& m = *call.model;
  VERIDED_CO_TRY(list, items_input(call.inputs));
  const core::Array& items = **list;

  auto beginning = begin_batch(call.pool, "bulk upsert begin failed");
  VERIDED_CO_TRY(transaction, co_await std::move(beginning));
  sql::Connection& connection = transaction->connection();
  UpsertTally tally;
  for (const Value& item : items) {
    if (!item.is_object())
      co_return std::unexpected(NodeError::invalid_input("items", "array of objects", "non-object item"));
    const Value* key = item.as_object().find(m.primary_key_column());
    bool existed = false;
    if (key) {
      VERIDED_CO_TRY(check, key_read(call, *key));
      auto checking = row_exists(connection, std::move(*check), "existence check failed");
      VERIDED_CO_TRY(found, co_await std::move(checking));
      existed = *found;
    }
    VERIDED_CO_TRY(upsert, item_upsert(call, item.as_object(), key));
    auto writing = run_write(connection, call.model, std::move(upsert->query), std::move(upsert->supplied_keys), 1,
                             "bulk upsert item failed");
    VERIDED_CO_TRY(written, co_await std::move(writing));
    if (written->affected > 0 || !key) {
      tally.count(existed, std::move(written->keys));
      continue;
    }
    VERIDED_CO_TRY(verify, key_read(call, *key));
    auto verifying = row_exists(connection, std::move(*verify), "upsert verification read failed");
    VERIDED_CO_TRY(landed, co_await std::move(verifying));
    if (*landed) {
      tally.count(existed, {*key});
    } else if (call.scope) {
      co_return std::unexpected(conflict_guard_refusal(m, *key));
    } else {
      warn_unlanded_item(m, *key);
    }
  }
  auto committing = commit_batch(std::move(*transaction), "bulk upsert commit failed");
  if (auto committed = co_await std::move(committing); !committed) co_return std::unexpected(std::move(committed.error()));

  auto reading = read_back(call, std::move(tally.keys), "failed to fetch bulk upserted rows");
  VERIDED_CO_TRY(rows, co_await std::move(reading));
  const auto attempted = static_cast<std::int64_t>(items.size());
  const std::int64_t succeeded = tally.created + tally.updated;
  express::report_bulk_outcome("bulk_upsert", m.name, attempted, succeeded, attempted - succeeded, std::nullopt);
  co_return core::ValueMap{
      {"created_count", tally.created}, {"updated_count", tally.updated}, {"records", Value(std::move(*rows))}};
}

}  // namespace verided::vantor::nodes
