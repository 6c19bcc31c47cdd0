// CancellationToken: a thread-safe, one-way cancellation flag with callbacks and children.
// Cancelling a token runs its registered callbacks once (outside any lock) and cancels
// every child made from it; cancelling a child leaves its parent alone.
//
// Thread safety: every member may be called from any thread. Copies share one state. A
// callback may run on the cancelling thread at any moment until its registration is
// destroyed; dropping the registration waits for a callback already running on another
// thread, so once it is gone the callback neither runs nor will, and may touch state the
// registration's owner frees after it. A callback must therefore not wait for a thread
// that is dropping its registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace verided::async {

class CancellationToken {
  struct State;

 public:
  // A fresh, uncancelled token.
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // A token cancelled with this one (at once if this one already is).
  CancellationToken child() const;

  // Keeps a callback registered; dropping it deregisters the callback, waiting for it
  // when it is running on another thread.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancellationToken;
    Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void reset();
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `fn` once when the token is cancelled; at once, on this thread, when it already is
  // (the returned registration is then empty).
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace verided::async
