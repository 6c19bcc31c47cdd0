// CheckpointStore: the contract of every checkpoint store (keyed by checkpoint id, grouped by
// run id), and InMemoryCheckpointStore, the process-local store the engine writes to until a
// durable one is attached. Stores are shared between threads; every operation may be called
// concurrently and hands out deep copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/sharded_map.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/workflow_checkpoint.hpp"
#include "core/result.hpp"

namespace verided::infra {

class CheckpointStore {
 public:
  virtual ~CheckpointStore() = default;

  // Stores the checkpoint under its id (replacing a record with the same id); returns the id.
  virtual async::Task<Result<std::string, StoreError>> save(WorkflowCheckpoint checkpoint) = 0;
  virtual async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load(std::string checkpoint_id) = 0;
  // The run's checkpoint with the highest current level, the latest created_at among equals.
  virtual async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load_latest(std::string run_id) = 0;
  // Every checkpoint with pending nodes.
  virtual async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> list_incomplete() = 0;
  // Deleting an absent id succeeds.
  virtual async::Task<Result<void, StoreError>> remove(std::string checkpoint_id) = 0;
  // Removes every checkpoint of the run; returns how many were removed.
  virtual async::Task<Result<std::uint64_t, StoreError>> delete_run(std::string run_id) = 0;
  // Removes checkpoints created more than max_age_secs ago; returns how many.
  virtual async::Task<Result<std::uint64_t, StoreError>> gc(std::uint64_t max_age_secs) = 0;
  // Hands buffered writes to the backend; stores that write through have nothing to do.
  virtual async::Task<Result<void, StoreError>> flush();
};

class InMemoryCheckpointStore final : public CheckpointStore {
 public:
  async::Task<Result<std::string, StoreError>> save(WorkflowCheckpoint checkpoint) override;
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load(std::string checkpoint_id) override;
  async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> load_latest(std::string run_id) override;
  async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> list_incomplete() override;
  async::Task<Result<void, StoreError>> remove(std::string checkpoint_id) override;
  async::Task<Result<std::uint64_t, StoreError>> delete_run(std::string run_id) override;
  async::Task<Result<std::uint64_t, StoreError>> gc(std::uint64_t max_age_secs) override;

  // Number of stored checkpoints; for tests and diagnostics.
  std::size_t size() const;

 private:
  core::ShardedMap<WorkflowCheckpoint> checkpoints_;
};

// The gc cutoff: now minus max_age_secs in whole seconds, the epoch when that is earlier.
std::string checkpoint_cutoff_text(std::uint64_t max_age_secs);

}  // namespace verided::infra
