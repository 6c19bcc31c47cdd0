// PoisonMutex<T>: a value behind a mutual-exclusion lock that remembers a holder that failed.
// A critical section is a function run by `with`; when it leaves by an exception the value
// may be half changed, so the lock is marked poisoned and every later `with` refuses with
// PoisonError instead of running on possibly broken state. The exception itself still
// propagates to the failing caller.
//
// Thread-safe: `with` serialises its callers; `poisoned()` may be read at any time.
#pragma once

#include <atomic>
#include <mutex>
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

}  // namespace verided::core
