/*
 * Keeps workflow checkpoints in a sharded map keyed by checkpoint id. Run lookups, the incomplete
 * list, the size and the clean-ups walk the map with a scan whose callback returns a value to
 * yield an entry and none to skip it. The two bulk deletions work in two phases, collecting ids
 * first and erasing afterwards.
 */
#include "infra/stores/checkpoint_store.hpp"

#include <chrono>

#include "infra/stores/store_scans.hpp"
#include "core/time.hpp"

namespace verided::infra {

async::Task<Result<void, StoreError>> CheckpointStore::flush() { co_return Result<void, StoreError>(); }

std::string checkpoint_cutoff_text(std::uint64_t max_age_secs) { return core::utc_rfc3339_minus_secs(max_age_secs); }

async::Task<Result<std::string, StoreError>> InMemoryCheckpointStore::save(WorkflowCheckpoint checkpoint) {
  // Copied out first, because the checkpoint is moved into the map and the id is still needed for
  // the return.
  std::string id = checkpoint.checkpoint_id;
  checkpoints_.insert(id, std::move(checkpoint));
  co_return id;
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> InMemoryCheckpointStore::load(std::string checkpoint_id) {
  co_return checkpoints_.get(checkpoint_id);
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> InMemoryCheckpointStore::load_latest(std::string run_id) {
  // The scan yields only (level, created_at, id) so that one copy is made, of the winner.
  struct Key {
    std::uint64_t level;
    std::string created_at;
    std::string id;
  };
  auto scan = checkpoints_.scan([&run_id](const std::string& id, const WorkflowCheckpoint& c) {
    return c.run_id == run_id ? std::optional<Key>(Key{c.current_level, c.created_at, id}) : std::nullopt;
  });
  std::optional<Key> best;
  while (auto k = scan.next()) {
    // A higher level wins whatever its time. Among level 3 at 10:00, level 3 at 11:00 and level 2
    // at 12:00, the 11:00 one is chosen. On a full tie the first one scanned stays.
    if (!best || k->level > best->level || (k->level == best->level && k->created_at > best->created_at)) {
      best = std::move(k);
    }
  }
  if (!best) co_return std::optional<WorkflowCheckpoint>();
  co_return checkpoints_.get(best->id);
}

async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> InMemoryCheckpointStore::list_incomplete() {
  std::vector<WorkflowCheckpoint> out;
  auto scan = checkpoints_.scan([](const std::string&, const WorkflowCheckpoint& c) {
    // An empty pending list means nothing is left to run, so the record is skipped without being
    // copied.
    return c.pending_node_ids.empty() ? std::nullopt : std::optional<WorkflowCheckpoint>(c);
  });
  while (auto c = scan.next()) out.push_back(std::move(*c));
  co_return out;
}

async::Task<Result<void, StoreError>> InMemoryCheckpointStore::remove(std::string checkpoint_id) {
  checkpoints_.erase(checkpoint_id);
  co_return Result<void, StoreError>();
}

async::Task<Result<std::uint64_t, StoreError>> InMemoryCheckpointStore::delete_run(std::string run_id) {
  std::vector<std::string> ids;
  {
    // The inner block ends the scan before the first erase, so the map is not changed while it is
    // being walked.
    auto scan = checkpoint_ids_for_run(checkpoints_, run_id);
    while (auto id = scan.next()) ids.push_back(std::move(*id));
  }
  std::uint64_t removed = 0;
  for (const auto& id : ids) {
    // Counts only ids that erase reports as removed, so one deleted meanwhile by another caller is
    // not counted here.
    if (checkpoints_.erase(id)) ++removed;
  }
  co_return removed;
}

async::Task<Result<std::uint64_t, StoreError>> InMemoryCheckpointStore::gc(std::uint64_t max_age_secs) {
  const std::string cutoff = checkpoint_cutoff_text(max_age_secs);
  std::vector<std::string> ids;
  {
    auto scan = checkpoints_.scan([&cutoff](const std::string& id, const WorkflowCheckpoint& c) {
      // Compares text, which follows time only while created_at has the cutoff's format. With a
      // cutoff ending in 10:00:00Z, a record of 09:59:59Z that day goes and one of exactly
      // 10:00:00Z stays.
      return c.created_at < cutoff ? std::optional<std::string>(id) : std::nullopt;
    });
    while (auto id = scan.next()) ids.push_back(std::move(*id));
  }
  std::uint64_t removed = 0;
  for (const auto& id : ids) {
    if (checkpoints_.erase(id)) ++removed;
  }
  co_return removed;
}

std::size_t InMemoryCheckpointStore::size() const {
  std::size_t n = 0;
  // The yielded 0 is a mere marker, so counting copies no checkpoint.
  auto scan = checkpoints_.scan([](const std::string&, const WorkflowCheckpoint&) { return std::optional<int>(0); });
  while (scan.next()) ++n;
  return n;
}

}  // namespace verided::infra
