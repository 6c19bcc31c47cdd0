/*
 * Implements the memory interface without keeping anything: changes report success, reads come
 * back empty, and no coroutine here awaits anything.
 */
#include "pellix/memory/noop.hpp"

namespace verided::pellix::memory {

async::Task<Result<void, AgentError>> NoopMemory::store(std::string, core::Value) {
  co_return Result<void, AgentError>{};
}

// An empty optional in a successful result, as the interface prescribes for an absent key.
async::Task<Result<std::optional<core::Value>, AgentError>> NoopMemory::recall(std::string) {
  co_return std::optional<core::Value>();
}

async::Task<Result<void, AgentError>> NoopMemory::remove(std::string) {
  co_return Result<void, AgentError>{};
}

async::Task<Result<std::vector<std::string>, AgentError>> NoopMemory::keys() {
  co_return std::vector<std::string>();
}

async::Task<Result<void, AgentError>> NoopMemory::clear() { co_return Result<void, AgentError>{}; }

}  // namespace verided::pellix::memory
