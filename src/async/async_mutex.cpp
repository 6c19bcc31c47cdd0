#include "async/async_mutex.hpp"

namespace verided::async {

AsyncMutex::AsyncMutex() : permits_(PermitSemaphore::create(1)) {}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  // Without tokens, a deadline or close() the semaphore has no other outcome.
  co_await permits_->acquire();
  co_return Guard(permits_);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!permits_->try_acquire()) return std::nullopt;
  return Guard(permits_);
}

}  // namespace verided::async
