// AsyncMutex: a mutual-exclusion lock for coroutines. Waiting for it suspends the task,
// not the thread, so a holder may await network round trips while others queue; waiters
// are served strictly in arrival order (a fair FIFO queue, like PermitSemaphore's).
//
// Thread-safe: lock and release may happen on any thread; a waiter resumes on the
// executor it awaited from. The lock is released when its Guard is dropped, on every path.
#pragma once

#include <memory>
#include <optional>

#include "async/permit_semaphore.hpp"
#include "async/task.hpp"

namespace verided::async {

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Ownership of the lock; dropping it (or calling unlock) lets the next waiter in.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    bool owns_lock() const { return owns_; }
    void unlock() {
      permit_.reset();
      owns_ = false;
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<PermitSemaphore> permits) : permit_(std::move(permits)), owns_(true) {}
    Permit permit_;
    bool owns_ = false;
  };

  // Waits, as long as it takes, until every earlier waiter has had and released the lock.
  Task<Guard> lock();
  // The lock, only when it is free and nobody waits for it.
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<PermitSemaphore> permits_;
};

}  // namespace verided::async
