// The steps the bulk bodies share: the batch transaction (its begin and commit), running
// one write of the batch and learning the keys of the rows it wrote, the chunk size of a
// multi-row INSERT within the bind budget, and the fetch of the read-back.
//
// A batch's statements run one at a time on the transaction's connection; dropping the
// transaction before its commit abandons it (the pool rolls it back before the
// connection serves anyone else). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/connection.hpp"
#include "sql/pool.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"
#include "vantor/nodes/generated_node.hpp"
#include "workflow/node_error.hpp"

namespace verided::vantor::nodes {

// The most records one bulk INSERT statement carries.
inline constexpr std::size_t kBulkChunkRecords = 1000;

// The records of one INSERT for the call: kBulkChunkRecords, or fewer when a record's
// binds (every field, the two automatic timestamps and the tenant) would overflow the
// dialect's bind budget.
std::size_t bulk_chunk_records(const NodeCall& call);

// The "items" input when it is an array; MissingInput naming "items" otherwise.
Result<const core::Array*, workflow::NodeError> items_input(const core::ValueMap& inputs);

// A transaction on one connection of the pool; a driver failure is "<context>: <error>".
async::Task<Result<sql::Transaction, workflow::NodeError>> begin_batch(sql::Pool pool, std::string_view context);
// Commits the batch; a driver failure is "<context>: <error>".
async::Task<Result<void, workflow::NodeError>> commit_batch(sql::Transaction transaction, std::string_view context);

// " RETURNING <key column>" on PostgreSQL and SQLite, which name the keys a write wrote;
// empty on MySQL, where run_write learns them otherwise.
Result<std::string, workflow::NodeError> returning_key_clause(const model::ModelDefinition& model);

// What one write did: the rows the database reported changed and the keys of the rows it
// wrote, where they can be known.
struct WriteOutcome {
  std::uint64_t affected = 0;
  std::vector<core::Value> keys;
};

// Runs a translated write (with returning_key_clause appended) on the connection. The
// keys: the RETURNING rows on PostgreSQL and SQLite; on MySQL `supplied_keys` when the
// statement carried them, else, for an integer key the database generated, the
// consecutive values from LAST_INSERT_ID() (one per changed row, at most `max_generated`).
// A driver failure is "<context>: <error>".
async::Task<Result<WriteOutcome, workflow::NodeError>> run_write(sql::Connection& connection, ModelPtr model,
                                                                 sql::Query query,
                                                                 std::vector<core::Value> supplied_keys,
                                                                 std::uint64_t max_generated,
                                                                 std::string_view context);

// Every row of the statements, run one after another on the pool; a driver failure is
// "<context>: <error>".
async::Task<Result<std::vector<sql::Row>, workflow::NodeError>> fetch_all_of(sql::Pool pool,
                                                                              std::vector<sql::Query> statements,
                                                                              std::string_view context);

}  // namespace verided::vantor::nodes
