// Checkpoint storages: CheckpointStorage is what the agent runtimes save to and restore
// from; InMemoryCheckpointStorage keeps the records in a process-local map (lost with the
// process), FileCheckpointStorage keeps one JSON document per checkpoint in a directory.
// Storages apply no governance check: a governed caller decides before it saves.
//
// Every failure but a document that cannot be read or written (AgentError Serialization)
// is AgentError Memory with a fixed message naming the failed step.
//
// Thread safety: both storages may be used by several tasks and threads at once. The
// in-memory map is behind one plain lock held only for the map access and copying; the
// file storage takes no lock and runs every file call on the blocking pool. Two
// concurrent saves of one id each write their own temporary file and the later rename
// wins; a reader sees the previous complete document or the new one, never a part.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/checkpoint/agent_checkpoint.hpp"

namespace verided::pellix::checkpoint {

using llm::AgentError;

class CheckpointStorage {
 public:
  virtual ~CheckpointStorage() = default;

  // Stores the checkpoint under its id, replacing one stored under the same id; gives the id.
  virtual async::Task<Result<std::string, AgentError>> save(AgentCheckpoint checkpoint) = 0;
  // The checkpoint stored under the id.
  virtual async::Task<Result<AgentCheckpoint, AgentError>> load(std::string checkpoint_id) = 0;
  // Every stored checkpoint whose agent_name is exactly `agent_name`.
  virtual async::Task<Result<std::vector<AgentCheckpoint>, AgentError>> list(
      std::string agent_name) = 0;
  // Removes the checkpoint stored under the id (the storage's `delete`).
  virtual async::Task<Result<void, AgentError>> remove(std::string checkpoint_id) = 0;
};

class InMemoryCheckpointStorage final : public CheckpointStorage {
 public:
  InMemoryCheckpointStorage() = default;

  async::Task<Result<std::string, AgentError>> save(AgentCheckpoint checkpoint) override;
  // "checkpoint not found: {id}" when absent.
  async::Task<Result<AgentCheckpoint, AgentError>> load(std::string checkpoint_id) override;
  // In the map's order (no defined order).
  async::Task<Result<std::vector<AgentCheckpoint>, AgentError>> list(
      std::string agent_name) override;
  // Removing an id that is not stored succeeds.
  async::Task<Result<void, AgentError>> remove(std::string checkpoint_id) override;

 private:
  core::PoisonMutex<std::unordered_map<std::string, AgentCheckpoint>> records_;
};

// The checkpoint with id {id} is the file {directory}/{id}.json. An id must be a single
// file name: one holding "/", "\", ":" or NUL is refused before any path is built. A save
// writes ".{id}.json.tmp.{uuid}" beside the final file, syncs it, renames it over the final
// file and syncs the directory; a failed save leaves the previous file and no temporary.
// Listing reads every "*.json" file of the directory in listing order and skips files that
// are not checkpoint documents.
//
// A loaded checkpoint is returned as read, even when its checkpoint_id differs from the
// file name it was read from (a renamed or copied file keeps its recorded id).
class FileCheckpointStorage final : public CheckpointStorage {
 public:
  // Records the directory only: it is neither created nor checked until the first save.
  explicit FileCheckpointStorage(std::string directory) : directory_(std::move(directory)) {}

  async::Task<Result<std::string, AgentError>> save(AgentCheckpoint checkpoint) override;
  async::Task<Result<AgentCheckpoint, AgentError>> load(std::string checkpoint_id) override;
  async::Task<Result<std::vector<AgentCheckpoint>, AgentError>> list(
      std::string agent_name) override;
  // A missing file is an error ("delete checkpoint: ..."), unlike the in-memory storage.
  async::Task<Result<void, AgentError>> remove(std::string checkpoint_id) override;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace verided::pellix::checkpoint
