// DispatchEngine: once-only dispatch under idempotency keys. The first successful run of an
// action for a key keeps its JSON result; every later dispatch of the key replays it without
// running anything. A failed run keeps nothing, so the key stays free.
//
// While one thread runs an action for a key, that key is marked in flight with its owner
// thread: a dispatch of the key on another thread waits (through the caller's `blocking`
// hook, which lets it release its own locks) and then replays the kept value, or claims the
// key itself when the first run failed. A dispatch nested on the owner thread runs its own
// action unclaimed (it cannot wait for itself); the first value stored wins. The cache only
// grows.
//
// Thread safety: any thread; one lock guards the cache and is never held while an action
// runs or while the caller's hook runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

#include "core/json/json.hpp"

namespace verided::delegate::runtime {

class DispatchEngine {
 public:
  // The right to run an action for a key, returned when the key holds no value.
  struct Ticket {
    std::string key;
    bool claimed = false;  // false for a run nested on the thread that holds the claim
  };
  // Runs `wait` (which blocks until the key changes) with the caller's locks released.
  using Blocking = std::function<void(const std::function<void()>& wait)>;

  // The kept value of `key`, or the ticket to run an action for it.
  std::variant<core::json::Json, Ticket> begin(const std::string& key, const Blocking& blocking);
  // Ends a run: with a value, stores it unless the key already holds one and returns the
  // value the key holds; without one (the action failed), frees a key this run claimed.
  std::optional<core::json::Json> finish(const Ticket& ticket, std::optional<core::json::Json> value);

 private:
  struct Slot {
    std::optional<std::thread::id> owner;
    std::optional<core::json::Json> kept;
  };
  bool settled(const std::string& key) const;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Slot> cache_;
};

}  // namespace verided::delegate::runtime
