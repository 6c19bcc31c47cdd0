// PoisonMutex<T>: a value behind a mutual-exclusion lock that remembers a holder that failed.
// A critical section is a function run by `with`; when it leaves by an exception the value
// may be half changed, so the lock is marked poisoned and every later `with` refuses with
// PoisonError instead of running on possibly broken state. The exception itself still
// propagates to the failing caller.
//
// PoisonSharedMutex: a reader-writer lock with the same flag. Its guards mark it poisoned
// when the scope they guard is left by an exception; the lock itself stays usable, and the
// callers whose answers must not rest on possibly broken state read `poisoned()` and fail
// closed. It also meets the standard SharedMutex requirements, so std::shared_lock and
// std::unique_lock work on it (without marking it).
//
// Thread-safe: `with` serialises its callers; `poisoned()` may be read at any time.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace verided::core {

struct PoisonError {
  // "poisoned lock: another task failed inside"
  static constexpr const char* kText = "poisoned lock: another task failed inside";
  const char* text() const { return kText; }
};

template <class T>
class PoisonMutex {
 public:
  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // Runs `f(T&)` holding the lock and returns its result; PoisonError when an earlier
  // holder failed. An exception escaping `f` poisons the lock and is rethrown.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F&, T&>, PoisonError> {
    using R = std::invoke_result_t<F&, T&>;
    std::lock_guard lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::unexpected(PoisonError{});
    try {
      if constexpr (std::is_void_v<R>) {
        f(value_);
        return {};
      } else {
        return f(value_);
      }
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

class PoisonSharedMutex {
 public:
  // The shared or exclusive side held for a scope; leaving that scope by an exception (one
  // thrown after the guard was made) poisons the lock. `unlock` releases early, normally.
  template <bool Exclusive>
  class Guard {
   public:
    explicit Guard(PoisonSharedMutex& mu) : mu_(&mu), exceptions_(std::uncaught_exceptions()) {
      if constexpr (Exclusive) mu_->lock(); else mu_->lock_shared();
    }
    ~Guard() {
      if (mu_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) mu_->poison();
      release();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void unlock() {
      if (mu_ != nullptr) release();
    }

   private:
    void release() {
      if constexpr (Exclusive) mu_->unlock(); else mu_->unlock_shared();
      mu_ = nullptr;
    }

    PoisonSharedMutex* mu_;
    int exceptions_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }
  void lock_shared() { mu_.lock_shared(); }
  bool try_lock_shared() { return mu_.try_lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace verided::core
