// ExecutionStore: the contract of the store that keeps one ExecutionRecord per run id, and
// InMemoryExecutionStore, bounded, evicting the run that started earliest when full. Stores
// are shared between threads; every operation may be called concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "infra/stores/execution_record.hpp"
#include "core/sharded_map.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/store_records.hpp"
#include "core/result.hpp"

namespace verided::infra {

class ExecutionStore {
 public:
  virtual ~ExecutionStore() = default;

  // Stores the record under its run id, replacing the run's earlier record.
  virtual async::Task<Result<void, StoreError>> record(ExecutionRecord record) = 0;
  virtual async::Task<Result<std::optional<ExecutionRecord>, StoreError>> get(std::string run_id) = 0;
  // Matching records, newest started_at first, at most query.limit.
  virtual async::Task<Result<std::vector<ExecutionRecord>, StoreError>> search(ExecutionQuery query) = 0;
  virtual async::Task<Result<std::vector<ExecutionRecord>, StoreError>> list_recent(std::size_t limit) = 0;
  // True when a record was removed.
  virtual async::Task<Result<bool, StoreError>> remove(std::string run_id) = 0;
};

class InMemoryExecutionStore final : public ExecutionStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;
  explicit InMemoryExecutionStore(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  async::Task<Result<void, StoreError>> record(ExecutionRecord record) override;
  async::Task<Result<std::optional<ExecutionRecord>, StoreError>> get(std::string run_id) override;
  async::Task<Result<std::vector<ExecutionRecord>, StoreError>> search(ExecutionQuery query) override;
  async::Task<Result<std::vector<ExecutionRecord>, StoreError>> list_recent(std::size_t limit) override;
  async::Task<Result<bool, StoreError>> remove(std::string run_id) override;

  std::size_t size() const;

 private:
  std::size_t capacity_;
  core::ShardedMap<ExecutionRecord> records_;
};

}  // namespace verided::infra
