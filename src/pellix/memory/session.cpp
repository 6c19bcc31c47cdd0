/*
 * Runs each memory operation as a lambda handed to the poison mutex, so the map is reachable only
 * while its lock is held. What the lambda returns, or the poison error, passes through one shared
 * helper that turns it into the coroutine's result. No body awaits anything, which keeps the lock
 * from spanning a suspension. Values and keys leave as copies, so callers hold nothing that points
 * into the map.
 */
#include "pellix/memory/session.hpp"

#include <utility>

namespace verided::pellix::memory {

namespace {

AgentError session_poisoned(const core::PoisonError& e) {
  return AgentError::memory(std::string("lock poisoned: ") + e.text());
}

// A map operation's result, or the poisoned lock as the memory error.
template <class T>
Result<T, AgentError> session_result(Result<T, core::PoisonError> r) {
  if (!r) return std::unexpected(session_poisoned(r.error()));
  // A void result has no value to move out, so success is rebuilt as an empty result here.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

async::Task<Result<void, AgentError>> SessionMemory::store(std::string key, core::Value value) {
  // An existing key has its value replaced. Key and value are by-value parameters living in the
  // coroutine frame, so capturing them by reference and moving from them is sound.
  co_return session_result(
      entries_.with([&](auto& map) { map.insert_or_assign(std::move(key), std::move(value)); }));
}

async::Task<Result<std::optional<core::Value>, AgentError>> SessionMemory::recall(std::string key) {
  // The return type is spelled out because the two returns, nullopt and a value, would deduce
  // different types. A missing key is a success holding nullopt, not an error.
  co_return session_result(entries_.with([&](auto& map) -> std::optional<core::Value> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }));
}

async::Task<Result<void, AgentError>> SessionMemory::remove(std::string key) {
  // Erasing an absent key changes nothing and still succeeds.
  co_return session_result(entries_.with([&](auto& map) { map.erase(key); }));
}

async::Task<Result<std::vector<std::string>, AgentError>> SessionMemory::keys() {
  co_return session_result(entries_.with([](auto& map) {
    std::vector<std::string> out;
    // One allocation serves the whole copy. The names come in the map's own order, which is
    // unspecified.
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
  }));
}

async::Task<Result<void, AgentError>> SessionMemory::clear() {
  co_return session_result(entries_.with([](auto& map) { map.clear(); }));
}

}  // namespace verided::pellix::memory
