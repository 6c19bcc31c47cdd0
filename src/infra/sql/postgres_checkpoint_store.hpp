// PostgresCheckpointStore: the checkpoint store of the shared levels, the table
// _verided_checkpoints reached through a pool of the SQL driver (PostgreSQL or SQLite; the
// same statements serve both). It keeps no state of its own beyond the pool and its clock,
// so it may be shared by any number of tasks and processes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/stores/checkpoint_store.hpp"
#include "infra/sql/sql_support.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class PostgresCheckpointStore final : public CheckpointStore {
 public:
  // The pool's database must have been prepared by postgres_infra::ensure_schema.
  explicit PostgresCheckpointStore(sql::Pool pool, core::WallClock clock = core::system_wall_clock())
      : pool_(std::move(pool)), clock_(std::move(clock)) {}

  // Opens a pool on the URL and prepares the schema. The error is the caller's message:
  // the pool's, or "storage error: schema error: " and the schema routine's message.
  static async::Task<Result<std::shared_ptr<PostgresCheckpointStore>, std::string>> connect(std::string database_url);

  // A save over an existing id replaces every column of its row from the record.
  async::Task<Result<std::string, StoreError>> save(WorkflowCheckpoint checkpoint) override;
  // The checkpoint asked for, or none; where the id index misses the row or leads to another,
  // the table itself is read, with a WARN. A row without a digest (written before rows had
  // one, or updated by a writer that does not know the column, whose update the schema's
  // trigger marks so) reads as it is, with a WARN naming it.
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load(std::string checkpoint_id) override;
  // Highest current_level, then latest created_at, then latest updated_at, weighed by the
  // records (choose_latest): the run's newest row, damaged or disagreeing with its columns,
  // is its error (Integrity, Serialization), never stepped over.
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load_latest(std::string run_id) override;
  // Every row with pending nodes by its record (the is_complete column is not trusted),
  // newest created_at first by the records' own times; damaged rows are left out, reported.
  async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> list_incomplete() override;
  async::Task<Result<void, StoreError>> remove(std::string checkpoint_id) override;
  // delete_run and gc delete only rows whose records agree with the run_id and created_at
  // columns they select by; a row that disagrees or does not decode is kept and reported.
  async::Task<Result<std::uint64_t, StoreError>> delete_run(std::string run_id) override;
  async::Task<Result<std::uint64_t, StoreError>> gc(std::uint64_t max_age_secs) override;

  const sql::Pool& pool() const { return pool_; }

 private:
  // The one row `condition` (on the id, one argument) selects, decoded.
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load_where(std::string_view condition,
                                                                               std::string checkpoint_id);

  sql::Pool pool_;
  core::WallClock clock_;
};

// Opens a pool on the URL and runs the schema routine on it; shared by the stores that
// are built from a database URL. The error is as PostgresCheckpointStore::connect's.
async::Task<Result<sql::Pool, std::string>> open_prepared_pool(std::string database_url);

}  // namespace verided::infra
