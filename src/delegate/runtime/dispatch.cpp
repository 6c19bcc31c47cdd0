#include "delegate/runtime/dispatch.hpp"

#include <utility>

namespace verided::delegate::runtime {

bool DispatchEngine::settled(const std::string& key) const {
  const auto it = cache_.find(key);
  return it == cache_.end() || it->second.kept.has_value();
}

std::variant<core::json::Json, DispatchEngine::Ticket> DispatchEngine::begin(const std::string& key,
                                                                             const Blocking& blocking) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mu_);
  while (true) {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      cache_[key].owner = self;
      return Ticket{key, true};
    }
    if (it->second.kept) return *it->second.kept;
    if (it->second.owner == self) return Ticket{key, false};
    // Another thread runs an action for the key: wait for it without holding the cache
    // lock across the caller's hook, which may need to take locks of its own.
    lock.unlock();
    blocking([this, &key] {
      std::unique_lock wait_lock(mu_);
      changed_.wait(wait_lock, [this, &key] { return settled(key); });
    });
    lock.lock();
  }
}

std::optional<core::json::Json> DispatchEngine::finish(const Ticket& ticket, std::optional<core::json::Json> value) {
  std::optional<core::json::Json> held;
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(ticket.key);
    if (value) {
      Slot& slot = it != cache_.end() ? it->second : cache_[ticket.key];
      if (!slot.kept) slot.kept = std::move(*value);
      slot.owner.reset();
      held = *slot.kept;
    } else if (ticket.claimed && it != cache_.end() && !it->second.kept) {
      cache_.erase(it);
    }
  }
  changed_.notify_all();
  return held;
}

}  // namespace verided::delegate::runtime
