/*
 * Keeps run records and separately appended node records in one map behind one mutex, and joins
 * the two only when a history is read, so the calls may arrive in either order.
 */
#include "infra/stores/history_store.hpp"

namespace verided::infra {

namespace {

void put_node(std::vector<NodeHistoryRecord>& nodes, NodeHistoryRecord node) {
  for (auto& existing : nodes) {
    if (existing.node_id == node.node_id) {
      existing = std::move(node);
      return;
    }
  }
  nodes.push_back(std::move(node));
}

}  // namespace

async::Task<Result<void, StoreError>> InMemoryHistoryStore::record(RunHistoryRecord record) {
  {
    std::lock_guard lock(mu_);
    // The key is read before the record is moved from, and assigning only run keeps nodes that
    // were appended earlier.
    Entry& entry = runs_[record.run_id];
    entry.run = std::move(record);
  }
  co_return Result<void, StoreError>();
}

async::Task<Result<void, StoreError>> InMemoryHistoryStore::append_node(std::string run_id, NodeHistoryRecord node) {
  {
    std::lock_guard lock(mu_);
    put_node(runs_[run_id].appended, std::move(node));
  }
  co_return Result<void, StoreError>();
}

async::Task<Result<std::optional<RunHistoryRecord>, StoreError>> InMemoryHistoryStore::get_history(std::string run_id) {
  std::optional<RunHistoryRecord> out;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(run_id);
    if (it != runs_.end() && it->second.run) {
      out = *it->second.run;
      // The run record's own node list wins; appended records fill in what it lacks.
      for (const auto& node : it->second.appended) {
        bool present = false;
        // With run nodes [a1] and appended [a2, b1] the result is [a1, b1]; the stored entry stays
        // unchanged since out is a copy.
        for (const auto& n : out->nodes) present = present || n.node_id == node.node_id;
        if (!present) out->nodes.push_back(node);
      }
    }
  }
  co_return out;
}

}  // namespace verided::infra
