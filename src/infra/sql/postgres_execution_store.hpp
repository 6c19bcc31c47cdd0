// PostgresExecutionStore: the execution store of the shared levels, one row per run in
// _verided_executions reached through a pool of the SQL driver (PostgreSQL or SQLite; the
// same statements serve both). It holds only the pool, so any number of tasks and
// processes may share it.
#pragma once

#include <memory>
#include <string>

#include "infra/stores/execution_store.hpp"
#include "infra/sql/sql_support.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class PostgresExecutionStore final : public ExecutionStore {
 public:
  // The pool's database must have been prepared by postgres_infra::ensure_schema.
  explicit PostgresExecutionStore(sql::Pool pool, core::WallClock clock = core::system_wall_clock())
      : pool_(std::move(pool)), clock_(std::move(clock)) {}

  // Opens a pool on the URL and prepares the schema (see PostgresCheckpointStore::connect).
  static async::Task<Result<std::shared_ptr<PostgresExecutionStore>, std::string>> connect(std::string database_url);

  // An upsert: a stored run keeps its workflow_hash, started_at, node_count and created_at.
  async::Task<Result<void, StoreError>> record(ExecutionRecord record) override;
  async::Task<Result<std::optional<ExecutionRecord>, StoreError>> get(std::string run_id) override;
  // The metadata filter is applied after the database's limit, so fewer than `limit`
  // records may come back although more would match.
  async::Task<Result<std::vector<ExecutionRecord>, StoreError>> search(ExecutionQuery query) override;
  async::Task<Result<std::vector<ExecutionRecord>, StoreError>> list_recent(std::size_t limit) override;
  async::Task<Result<bool, StoreError>> remove(std::string run_id) override;

 private:
  sql::Pool pool_;
  core::WallClock clock_;
};

// The statement `search` sends for the query, with `?` placeholders, and its arguments
// before the limit: conditions on status, since, until and workflow_hash in that order.
struct ExecutionSearchStatement {
  std::string sql;
  std::vector<std::string> arguments;
};
ExecutionSearchStatement execution_search_statement(const ExecutionQuery& query);

}  // namespace verided::infra
