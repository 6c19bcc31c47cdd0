// SessionMemory: the process-local memory of one agent and its conversation, lost when it is
// dropped. One plain lock guards the map and is held only for the map access and copying,
// never across a suspension. A holder that fails inside leaves the lock poisoned: from then
// on every operation fails with the memory error "lock poisoned: poisoned lock: another task
// failed inside" and the entries stay as they were.
//
// Thread-safe; callers on different threads are served one at a time.
#pragma once

#include <string>
#include <unordered_map>

#include "core/poison_mutex.hpp"
#include "pellix/memory/agent_memory.hpp"

namespace verided::pellix::memory {

class SessionMemory final : public AgentMemory {
 public:
  SessionMemory() = default;

  async::Task<Result<void, AgentError>> store(std::string key, core::Value value) override;
  async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) override;
  async::Task<Result<void, AgentError>> remove(std::string key) override;
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override;
  async::Task<Result<void, AgentError>> clear() override;

 private:
  core::PoisonMutex<std::unordered_map<std::string, core::Value>> entries_;
};

}  // namespace verided::pellix::memory
