// PostgresIdempotencyStore: the node-result cache of the shared levels, the table
// _verided_idempotency reached through a pool of the SQL driver, with a SQLite and a
// PostgreSQL form of each statement chosen by the backend found when the store was built.
// Expired rows are never returned; they stay until `cleanup`. Safe to share between tasks
// and processes.
#pragma once

#include <memory>
#include <string>

#include "core/infra/idempotency_store.hpp"
#include "core/infra/sql_support.hpp"
#include "sql/pool.hpp"

namespace verided::core {

class PostgresIdempotencyStore final : public IdempotencyStore {
 public:
  // Detects the backend and creates the table and its index. Storage errors: "failed to
  // acquire connection for backend detection: ", "failed to create idempotency table: " or
  // "failed to create idempotency expires index: ", each followed by the redacted driver text.
  static Task<Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>> create(
      sql::Pool pool, WallClock clock = system_wall_clock());

  PostgresIdempotencyStore(sql::Pool pool, bool is_postgres, WallClock clock = system_wall_clock())
      : pool_(std::move(pool)), is_postgres_(is_postgres), clock_(std::move(clock)) {}

  Task<Result<std::optional<ValueMap>, IdempotencyStoreError>> get(std::string key) override;
  Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id, std::string workflow_hash,
                                                ValueMap result, std::uint64_t ttl_secs) override;
  Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() override;

  bool is_postgres() const { return is_postgres_; }

 private:
  sql::Pool pool_;
  bool is_postgres_;
  WallClock clock_;
};

}  // namespace verided::core
