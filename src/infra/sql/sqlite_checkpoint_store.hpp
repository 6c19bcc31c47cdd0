// SqliteCheckpointStore: the checkpoint store of the local-file level, one SQLite database
// file (or ":memory:") holding the table workflow_checkpoints in write-ahead-log mode. It
// talks to SQLite directly, not through the SQL driver. Thread-safe: one mutex serialises
// every use of its single connection, and each operation runs on one of the SQL driver's
// blocking threads, so a runtime worker never waits on SQLite. The store must outlive the
// operations it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/workflow_checkpoint.hpp"
#include "core/result.hpp"
#include "sql/connect_options.hpp"
#include "sql/sqlite_handle.hpp"

namespace verided::infra {

class SqliteCheckpointStore final : public CheckpointStore {
 public:
  // Opens (creating when missing) the database file and its table and indexes, adding the
  // digest column to a table made before rows had one. Failures are Storage errors: "failed
  // to open SQLite database: ", "failed to set WAL mode: " (a file that is not a database) or
  // "failed to create checkpoint table: " followed by SQLite's message, paths masked; an
  // existing file shorter than one database page (a truncated store, whatever log lies
  // beside it) is an Integrity error, never opened as an empty store.
  //
  // Every row is written with a digest (internal/checkpoint_rows.hpp). A lookup refuses a
  // row that does not match it, or (load_latest) whose run and time columns disagree with
  // its record (Integrity), or does not decode (Serialization); a listing leaves such a row
  // out, and the rows of a damaged page, and reports each as a WARN event (target
  // verided_infra::checkpoints). A row without a digest (written before rows had one) reads
  // as it is, with a WARN naming it.
  //
  // `path` is a file path, ":memory:" or a "file:" SQLite URI, or a "sqlite:" URL (any letter
  // case), read by sql::SqliteConnectOptions::parse with its query options honoured: a
  // "mode=ro" store reads and refuses every write. A path or URL holding a control character
  // is refused before anything is opened or made.
  static Result<std::shared_ptr<SqliteCheckpointStore>, StoreError> open(const std::string& path);
  static Result<std::shared_ptr<SqliteCheckpointStore>, StoreError> open(sql::SqliteConnectOptions options);

  ~SqliteCheckpointStore() override;
  SqliteCheckpointStore(const SqliteCheckpointStore&) = delete;
  SqliteCheckpointStore& operator=(const SqliteCheckpointStore&) = delete;

  async::Task<Result<std::string, StoreError>> save(WorkflowCheckpoint checkpoint) override;
  // The checkpoint asked for, or none. Where the primary-key index misses the row or leads
  // to another one (a damaged index page), the table itself is read, with a WARN.
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load(std::string checkpoint_id) override;
  // The run's checkpoint with the latest created_at, the last saved among equal times; the
  // level is not consulted. The rows are weighed by their records (choose_latest): a damaged
  // newest row of the run is its error, never stepped over.
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load_latest(std::string run_id) override;
  // Newest created_at first, by the records' own times.
  async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> list_incomplete() override;
  async::Task<Result<void, StoreError>> remove(std::string checkpoint_id) override;
  // delete_run and gc delete only rows whose records agree with the run_id and created_at
  // columns they select by; a row that disagrees or does not decode is kept and reported.
  async::Task<Result<std::uint64_t, StoreError>> delete_run(std::string run_id) override;
  async::Task<Result<std::uint64_t, StoreError>> gc(std::uint64_t max_age_secs) override;

 private:
  explicit SqliteCheckpointStore(sql::SqliteDb db) : db_(std::move(db)) {}

  std::mutex mu_;
  sql::SqliteDb db_;
};

}  // namespace verided::infra
