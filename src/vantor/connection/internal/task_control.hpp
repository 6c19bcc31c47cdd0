// TaskControl: the shared control block of one background task of the engine: the
// task waits on it for its next tick (fixed rate, missed ticks complete at once), the
// owner stops it (waking a waiting task at once) and may wait for it to end. Every
// member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "async/task.hpp"

namespace verided::vantor::connection::detail {

class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TaskControl(Clock::duration period) : period_(period), next_(Clock::now()) {}

  // Waits for the next tick; false once stop() was called (at once if it already was).
  // The first call returns at once: that is the timer's first, consumed tick.
  async::Task<bool> next_tick();
  // Asks the task to end; wakes it when it waits for a tick.
  void stop();
  bool stopped() const;
  // Called by the task as its last step.
  void finish();
  // Completes when the task has called finish().
  async::Task<void> join();

 private:
  struct Impl;
  mutable std::mutex mu_;
  const Clock::duration period_;
  Clock::time_point next_;
  bool stop_ = false;
  bool done_ = false;
  // Wakes the pending tick wait (set while one is pending).
  std::function<void()> cancel_wait_;
  std::vector<std::function<void()>> joiners_;
};

}  // namespace verided::vantor::connection::detail
