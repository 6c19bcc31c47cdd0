// PostgresIdempotencyStore: the node-result cache of the shared levels, the table
// _verided_idempotency reached through a pool of the SQL driver, with a SQLite and a
// PostgreSQL form of each statement chosen by the backend found when the store was built.
// Expired rows are never returned; they stay until `cleanup`. Safe to share between tasks
// and processes.
#pragma once

#include <memory>
#include <string>

#include "infra/stores/idempotency_store.hpp"
#include "infra/sql/sql_support.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class PostgresIdempotencyStore final : public IdempotencyStore {
 public:
  // Detects the backend and creates the table and its index. Storage errors: "failed to
  // acquire connection for backend detection: ", "failed to create idempotency table: " or
  // "failed to create idempotency expires index: ", each followed by the redacted driver text.
  static async::Task<Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>> create(
      sql::Pool pool, core::WallClock clock = core::system_wall_clock());

  PostgresIdempotencyStore(sql::Pool pool, bool is_postgres, core::WallClock clock = core::system_wall_clock())
      : pool_(std::move(pool)), is_postgres_(is_postgres), clock_(std::move(clock)) {}

  async::Task<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> get(std::string key) override;
  async::Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id, std::string workflow_hash,
                                                core::ValueMap result, std::uint64_t ttl_secs) override;
  async::Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() override;

  bool is_postgres() const { return is_postgres_; }

 private:
  sql::Pool pool_;
  bool is_postgres_;
  core::WallClock clock_;
};

}  // namespace verided::infra
