// PersistentMemory: an agent's cross-session key-value store (text keys, workflow values)
// kept in one file that survives the process, either one JSON document or an SQLite database
// with the table `kv_store`. Every mutation has reached the file when its call returns.
// Values are written in their JSON form (bytes as padded base64 text, a non-finite float as
// null), so what a later open reads back is that form: the JSON store serves the values as
// given until it is reopened, the SQLite store reads every value back from its text.
//
// Thread safety: one lock per store serialises every operation (an asynchronous lock, held
// while the operation does its file or database work synchronously on the thread that runs
// it; a locked SQLite database is waited for up to 5000 ms). Two stores opened on one
// JSON file do not see each other's changes; the last writer wins on disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::async {
class AsyncRwLock;
}

namespace verided::pellix::memory {

using llm::AgentError;
using Value = core::Value;

enum class MemoryBackend { Json, Sqlite };

// Lower-cases the name (full Unicode): "json" or "sqlite"; anything else is the memory
// error `unknown storage format: "x"; expected "json" or "sqlite"`.
Result<MemoryBackend, AgentError> parse_memory_backend(std::string_view name);

// What both storage formats do. Removing an absent key succeeds.
class PersistentBackend {
 public:
  virtual ~PersistentBackend() = default;
  virtual std::string debug() const = 0;
  // Whether the store is a database (true for SQLite).
  virtual bool is_database() const = 0;
  virtual async::Task<Result<void, AgentError>> store(std::string key, Value value) = 0;
  virtual async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key) = 0;
  virtual async::Task<Result<void, AgentError>> remove(std::string key) = 0;
  virtual async::Task<Result<std::vector<std::string>, AgentError>> keys() = 0;
  virtual async::Task<Result<void, AgentError>> clear() = 0;
};

class PersistentMemory {
 public:
  // Opens (SQLite: creating the database, WAL mode, the table) or loads (JSON: an absent,
  // empty or blank file is an empty store, and no file is made until the first change).
  static async::Task<Result<PersistentMemory, AgentError>> open(std::string path, MemoryBackend backend);

  PersistentMemory(PersistentMemory&&) noexcept;
  PersistentMemory& operator=(PersistentMemory&&) noexcept;
  ~PersistentMemory();

  async::Task<Result<void, AgentError>> store(std::string key, Value value);
  // None when the key is absent.
  async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key);
  async::Task<Result<void, AgentError>> remove(std::string key);
  // SQLite: ascending byte order; JSON: no defined order.
  async::Task<Result<std::vector<std::string>, AgentError>> keys();
  async::Task<Result<void, AgentError>> clear();

  std::string debug() const;
  bool is_database() const;

 private:
  explicit PersistentMemory(std::unique_ptr<PersistentBackend> backend);
  std::unique_ptr<PersistentBackend> backend_;
  std::unique_ptr<async::AsyncRwLock> lock_;
};

}  // namespace verided::pellix::memory
