// AsyncRwLock: a reader-writer lock for coroutines. Readers share it with each other; a
// writer holds it alone. A task that must wait is suspended, not its thread, and waiters
// are served strictly in the order they asked: a reader that arrives while a writer waits
// queues behind that writer, so a steady stream of readers never starves a writer (and a
// run of writers never starves the readers queued between them). When the lock comes
// free, the front writer, or every reader up to the next queued writer, is let in at once.
//
// Thread-safe: `read`, `write` and the guards' release may be used from any thread; a
// waiter resumes on the executor it awaited from. The lock must outlive its guards and
// must not be destroyed while tasks wait on it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "async/task.hpp"

namespace verided::async {

class AsyncRwLock {
 public:
  // Holds the lock shared; releases it when destroyed or reset.
  class ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ~ReadGuard() { reset(); }
    void reset();
    bool holds() const { return lock_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
  };

  // Holds the lock exclusively; releases it when destroyed or reset.
  class WriteGuard {
   public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    ~WriteGuard() { reset(); }
    void reset();
    bool holds() const { return lock_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock();

  // Completes holding the lock shared: at once when no writer holds it and nobody waits,
  // else once every earlier waiter has been served and no writer holds it.
  Task<ReadGuard> read();
  // Completes holding the lock alone: at once when it is free and nobody waits, else once
  // every earlier waiter has been served and the lock is free.
  Task<WriteGuard> write();

  // Tasks waiting for the lock now; for tests and diagnostics.
  std::size_t waiting() const;

  struct Waiter;

 private:
  Task<void> acquire(bool writer);
  void release(bool writer);

  mutable std::mutex mu_;
  std::size_t readers_ = 0;  // holding the lock shared
  bool writer_ = false;      // a writer holds the lock
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace verided::async
