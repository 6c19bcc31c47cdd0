// FinalizeGuard: keeps the promise of exactly one `finalize` per streaming run when the
// run's task never gets to make the call itself (the runtime dropped the task at shutdown,
// or an exception unwound through it). While armed, its destruction delivers an outcome:
// "panicked" when the thread is unwinding from an exception, "abandoned" otherwise.
//
// The outcome goes to a task of its own on the current thread's runtime, not awaited
// here; where no runtime runs (the thread is outside one, or its runtime is shutting
// down) the call is made at once on a private context, so it is never lost and never
// touches a context that is being destroyed.
//
// Thread safety: one owner; it may be destroyed on any thread.
#pragma once

#include <string_view>

#include "pellix/executor/memory_lifecycle.hpp"

namespace verided::pellix::executor {

// The digest of a "panicked" outcome delivered by the guard is taken over this text: the
// exception's own message is out of reach where the guard is destroyed.
inline constexpr std::string_view kGuardPanickingText =
    "FinalizeGuard dropped without finalize() while the current thread was panicking; no panic payload is "
    "available inside Drop";

class FinalizeGuard {
 public:
  // Armed when `hook` is set.
  explicit FinalizeGuard(HookHandle hook) : hook_(std::move(hook)) {}
  ~FinalizeGuard();
  FinalizeGuard(FinalizeGuard&& other) noexcept : hook_(std::move(other.hook_)) {}
  FinalizeGuard& operator=(FinalizeGuard&&) = delete;
  FinalizeGuard(const FinalizeGuard&) = delete;
  FinalizeGuard& operator=(const FinalizeGuard&) = delete;

  // Takes the hook out; called just before the run's own `finalize`.
  void disarm() { hook_.reset(); }
  bool armed() const { return hook_ != nullptr; }

 private:
  HookHandle hook_;
};

}  // namespace verided::pellix::executor
