// HistoryStore: the contract of the run-history store (one RunHistoryRecord per run, node
// records appended to it), and InMemoryHistoryStore. Stores are shared between threads;
// every operation may be called concurrently.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "infra/stores/history_records.hpp"
#include "core/sharded_map.hpp"
#include "infra/stores/store_error.hpp"
#include "core/result.hpp"

namespace verided::infra {

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Stores or replaces the run's record.
  virtual async::Task<Result<void, StoreError>> record(RunHistoryRecord record) = 0;
  // Adds a node record to the run's history.
  virtual async::Task<Result<void, StoreError>> append_node(std::string run_id, NodeHistoryRecord node) = 0;
  virtual async::Task<Result<std::optional<RunHistoryRecord>, StoreError>> get_history(std::string run_id) = 0;
};

// Keeps each run's record; a node appended to a run replaces the run's record of the same
// node id where it stands (a declared cycle re-runs nodes), or is added at the end. A node
// appended before its run was recorded is kept and shows once the run is.
class InMemoryHistoryStore final : public HistoryStore {
 public:
  async::Task<Result<void, StoreError>> record(RunHistoryRecord record) override;
  async::Task<Result<void, StoreError>> append_node(std::string run_id, NodeHistoryRecord node) override;
  async::Task<Result<std::optional<RunHistoryRecord>, StoreError>> get_history(std::string run_id) override;

 private:
  struct Entry {
    std::optional<RunHistoryRecord> run;
    std::vector<NodeHistoryRecord> appended;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> runs_;
};

}  // namespace verided::infra
