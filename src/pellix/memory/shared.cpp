/*
 * Implements the shared map's operations as coroutines that first await a read or write guard and
 * then touch the entries. The guard is a local of the coroutine, so the lock stays held to the end
 * of the body, and results are copied into the promise before it is released. Writers await the
 * exclusive side, and the two lookups share the other.
 */
#include "pellix/memory/shared.hpp"

#include <utility>

namespace verided::pellix::memory {

async::Task<Result<void, AgentError>> SharedMemory::store(std::string key, core::Value value) {
  auto locking = lock_.write();
  // The guard is never used by name; its lifetime is what protects the map access below.
  auto guard = co_await std::move(locking);
  // Overwrites the value when the key is already present.
  entries_.insert_or_assign(std::move(key), std::move(value));
  co_return Result<void, AgentError>{};
}

async::Task<Result<std::optional<core::Value>, AgentError>> SharedMemory::recall(std::string key) {
  auto locking = lock_.read();
  auto guard = co_await std::move(locking);
  auto it = entries_.find(key);
  // An absent key gives a successful result with an empty optional, so callers must test the inner
  // optional as well as the outer result.
  if (it == entries_.end()) co_return std::optional<core::Value>();
  // Copies the value while the read guard is still alive; a reference into the map could dangle
  // after a later remove.
  co_return std::optional<core::Value>(it->second);
}

async::Task<Result<void, AgentError>> SharedMemory::remove(std::string key) {
  auto locking = lock_.write();
  auto guard = co_await std::move(locking);
  // An absent key is a no-op and reported as success.
  entries_.erase(key);
  co_return Result<void, AgentError>{};
}

async::Task<Result<std::vector<std::string>, AgentError>> SharedMemory::keys() {
  auto locking = lock_.read();
  auto guard = co_await std::move(locking);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [key, value] : entries_) out.push_back(key);
  co_return out;
}

async::Task<Result<void, AgentError>> SharedMemory::clear() {
  auto locking = lock_.write();
  auto guard = co_await std::move(locking);
  entries_.clear();
  co_return Result<void, AgentError>{};
}

}  // namespace verided::pellix::memory
