// PermitSemaphore: a fair (FIFO) counting semaphore for coroutines, with close and
// cancellable, deadline-bounded waiters. Node permits and run permits are two of these.
//
// Thread-safe: acquire, release and close may be called from any thread; a waiter is woken
// on the executor it awaited from. Hold it by shared_ptr (waiters keep weak references).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "async/task.hpp"
#include "async/cancellation_token.hpp"

namespace verided::async {

class PermitSemaphore : public std::enable_shared_from_this<PermitSemaphore> {
 public:
  enum class Outcome { Acquired, Closed, Cancelled, TimedOut };
  using TimePoint = std::chrono::steady_clock::time_point;

  static std::shared_ptr<PermitSemaphore> create(std::uint64_t permits);

  // Waits for a permit in arrival order. Ends early, holding no permit, when either token
  // is cancelled (Cancelled), the deadline passes (TimedOut) or the semaphore is closed.
  Task<Outcome> acquire(const CancellationToken* first = nullptr, const CancellationToken* second = nullptr,
                        TimePoint deadline = TimePoint::max());
  // Takes a permit only if one is free and nobody waits.
  bool try_acquire();
  // Gives a permit back, to the longest waiter first.
  void release();
  // Refuses every waiter and every later acquisition.
  void close();
  std::uint64_t available() const;

  struct Waiter;

 private:
  explicit PermitSemaphore(std::uint64_t permits) : available_(permits) {}
  void withdraw(const std::shared_ptr<Waiter>& waiter, Outcome why);

  mutable std::mutex mu_;
  std::uint64_t available_;
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// Gives its permit back when dropped.
class Permit {
 public:
  Permit() = default;
  explicit Permit(std::shared_ptr<PermitSemaphore> sem) : sem_(std::move(sem)) {}
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      reset();
      sem_ = std::move(other.sem_);
    }
    return *this;
  }
  ~Permit() { reset(); }
  void reset() {
    if (sem_) sem_->release();
    sem_.reset();
  }

 private:
  std::shared_ptr<PermitSemaphore> sem_;
};

}  // namespace verided::async
