// SharedMemory: a process-local memory that several agents of one orchestration hold and use
// at once. An asynchronous reader-writer lock guards the map: recall and keys share it,
// store, remove and clear take it alone; a task that must wait is suspended, not its thread,
// and waiters are served in the order they asked. The lock is held only for the map access
// and copying. Never fails.
//
// Thread-safe; share it by shared_ptr.
#pragma once

#include <string>
#include <unordered_map>

#include "async/async_rw_lock.hpp"
#include "pellix/memory/agent_memory.hpp"

namespace verided::pellix::memory {

class SharedMemory final : public AgentMemory {
 public:
  SharedMemory() = default;

  async::Task<Result<void, AgentError>> store(std::string key, core::Value value) override;
  async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) override;
  async::Task<Result<void, AgentError>> remove(std::string key) override;
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override;
  async::Task<Result<void, AgentError>> clear() override;

 private:
  async::AsyncRwLock lock_;
  std::unordered_map<std::string, core::Value> entries_;  // under lock_
};

}  // namespace verided::pellix::memory
