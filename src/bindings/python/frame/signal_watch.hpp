// Signals during a blocking call. The interpreter runs its signal handlers only on the main
// thread and only between bytecodes, so a thread blocked in a long native operation holds a
// Ctrl-C back until the operation ends by itself, and a retry loop whose every attempt fails
// may never end. A SignalWatch lets the blocking bridge (block_on.hpp) wait in slices
// instead: between two slices the waiting thread takes the lock and runs the pending
// handlers; when one raises (KeyboardInterrupt, or whatever a handler of the caller's
// raises), the watch keeps that exception and sets its interrupt flag, which the operation
// reads where it may stop early (between two attempts, say). The binding then raises the
// kept exception instead of returning the operation's result.
//
// Thread safety: the flag may be read on any thread; the rest requires the interpreter
// lock on the thread that made the watch.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "bindings/python/frame/errors.hpp"

namespace verided::py {

// Set once, when a signal handler raised while the caller waited.
using InterruptFlag = std::shared_ptr<const std::atomic<bool>>;

class SignalWatch {
 public:
  // How long the waiting thread sleeps between two looks at the pending signals.
  static constexpr std::chrono::milliseconds kSlice{50};

  SignalWatch() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Shared with the operation, whose task may outlive the call.
  InterruptFlag interrupt_flag() const { return flag_; }
  bool interrupted() const { return flag_->load(std::memory_order_acquire); }

  // Runs the pending signal handlers; the first exception one raises is kept (and cleared
  // from the interpreter) and sets the flag. Later calls do nothing once it is set.
  void check_signals();

  // Sets the kept exception as the pending one again; false when none was kept.
  bool restore_kept();

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  TakenException kept_;
};

namespace signal_watch_detail {

// Runs `body` on a helper thread given the calling thread's clearance slots, while the
// calling thread (holding the lock) waits for it in slices, releasing the lock for each and
// asking `watch` to check the signals between them. The body's exception is thrown again
// here. False, with `body` not run, when the helper thread cannot start.
bool run_watched(const std::function<void()>& body, SignalWatch& watch);

}  // namespace signal_watch_detail

}  // namespace verided::py
