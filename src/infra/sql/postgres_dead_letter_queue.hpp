// PostgresDlq: the dead-letter queue of the shared levels, the table _verided_dlq reached
// through a pool of the SQL driver, oldest created_at first. `pop` and `remove` run in a
// transaction that decodes the row before the delete commits, so an undecodable row stays
// and two concurrent poppers never take the same entry (row locks skipped on PostgreSQL,
// an immediate write transaction on SQLite). The capacity is a soft limit: concurrent
// pushes may each pass the count. Safe to share between tasks and processes.
#pragma once

#include <memory>
#include <string>

#include "infra/stores/dead_letter_queue.hpp"
#include "infra/sql/sql_support.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class PostgresDlq final : public DeadLetterQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  // The pool's database must have been prepared by postgres_infra::ensure_schema.
  PostgresDlq(sql::Pool pool, std::size_t capacity, bool is_postgres, core::WallClock clock = core::system_wall_clock())
      : pool_(std::move(pool)), capacity_(capacity), is_postgres_(is_postgres), clock_(std::move(clock)) {}

  // Builds the queue over the pool with its backend detected; when no connection can be
  // had for the detection it takes the backend the pool's URL names.
  static async::Task<std::shared_ptr<PostgresDlq>> create(sql::Pool pool, std::size_t capacity,
                                                   core::WallClock clock = core::system_wall_clock());

  // Opens a pool on the URL, prepares the schema and detects the backend. The error is the
  // caller's message: the pool's, or "DLQ error: schema error: " and the schema routine's.
  static async::Task<Result<std::shared_ptr<PostgresDlq>, std::string>> connect(std::string database_url,
                                                                        std::size_t capacity = kDefaultCapacity);

  async::Task<Result<void, DlqError>> push(DeadLetterEntry entry) override;
  async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> pop() override;
  async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> peek(std::size_t limit) override;
  async::Task<Result<std::size_t, DlqError>> len() override;
  async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> list(std::size_t limit) override;
  async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> remove(std::string id) override;

  bool is_postgres() const { return is_postgres_; }
  std::size_t capacity() const { return capacity_; }

 private:
  // Selects one row in a write transaction, decodes it, deletes it and commits.
  async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> take(std::optional<std::string> id);

  sql::Pool pool_;
  std::size_t capacity_;
  bool is_postgres_;
  core::WallClock clock_;
};

}  // namespace verided::infra
