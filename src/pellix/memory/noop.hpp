// NoopMemory: the memory of an agent that runs without one. Every store is discarded, every
// recall finds nothing, and nothing ever fails. Stateless; any thread.
#pragma once

#include "pellix/memory/agent_memory.hpp"

namespace verided::pellix::memory {

class NoopMemory final : public AgentMemory {
 public:
  async::Task<Result<void, AgentError>> store(std::string key, core::Value value) override;
  async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) override;
  async::Task<Result<void, AgentError>> remove(std::string key) override;
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override;
  async::Task<Result<void, AgentError>> clear() override;
};

}  // namespace verided::pellix::memory
