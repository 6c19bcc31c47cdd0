// UnifiedMemory: one agent memory over any of the three backends of the agent core:
// in-process session memory, shared memory for several agents, or file-backed persistent
// memory (a JSON file or an SQLite database). The backend is chosen once, when the memory
// is made, and every operation is forwarded to it unchanged: nothing is cached, converted
// beyond the persistent store's JSON form, or retried here, and no governance applies (a
// governed caller decides before it stores). Persistent memory keeps values in their JSON
// form, so bytes come back as Base64 text and non-finite floats as null.
//
// Concurrency is the backend's; share one memory between users by shared_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/memory/agent_memory.hpp"
#include "pellix/memory/persistent.hpp"
#include "pellix/memory/session.hpp"
#include "pellix/memory/shared.hpp"

namespace verided::pellix::agents::dx {

using llm::AgentError;

class UnifiedMemory final : public memory::AgentMemory {
 public:
  // In tag order.
  enum class Backend : std::uint8_t { Session, Shared, Persistent };

  static UnifiedMemory session();
  static UnifiedMemory shared();
  // Opens (or creates) the store at `path`; its open errors are returned.
  static async::Task<Result<UnifiedMemory, AgentError>> persistent(std::string path, memory::MemoryBackend format);
  // With persistence, persistent memory at the path (none is the configuration error
  // "UnifiedMemory.auto requires 'path' when persistence=True"); without, shared memory
  // when `shared` is set and session memory otherwise, whatever the path.
  static async::Task<Result<UnifiedMemory, AgentError>> auto_(bool persistence, bool shared,
                                                              std::optional<std::string> path,
                                                              memory::MemoryBackend format);

  Backend backend() const { return static_cast<Backend>(backend_.index()); }
  // "session", "shared" or "persistent".
  std::string_view backend_name() const;

  async::Task<Result<void, AgentError>> store(std::string key, core::Value value) override;
  // None for a missing key, which is not an error.
  async::Task<Result<std::optional<core::Value>, AgentError>> retrieve(std::string key);
  async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) override;
  async::Task<Result<void, AgentError>> remove(std::string key) override;
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override;
  async::Task<Result<void, AgentError>> clear() override;

 private:
  using Held = std::variant<std::shared_ptr<memory::SessionMemory>, std::shared_ptr<memory::SharedMemory>,
                            std::shared_ptr<memory::PersistentMemory>>;
  explicit UnifiedMemory(Held backend) : backend_(std::move(backend)) {}

  Held backend_;
};

}  // namespace verided::pellix::agents::dx
