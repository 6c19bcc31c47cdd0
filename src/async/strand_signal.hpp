// StrandSignal: a one-coroutine wake-up flag on a strand, and the Asio names (executor,
// clock, time point) that the runtime's users share. It pulls in Asio's timers and strands,
// so only .cpp files include it.
//
// One coroutine waits on a StrandSignal at a time; any thread may wake it, directly or with
// `notify_on`, which posts the wake-up to the signal's executor.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"

namespace verided::async {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class StrandSignal {
 public:
  explicit StrandSignal(Executor ex) : ex_(std::move(ex)) {}

  // Wakes the waiter, if any; it resumes in a handler of its own on the executor. With
  // nobody waiting, the notification is kept for the next wait.
  void notify() {
    std::lock_guard lock(mu_);
    if (waiting_) {
      waiting_ = false;
      timer_->cancel();
    } else {
      set_ = true;
    }
  }
  // Returns once notified (a notification before the wait counts) or at the deadline
  // (TimePoint::max(): none).
  Task<void> wait_until(TimePoint deadline) {
    {
      std::lock_guard lock(mu_);
      if (std::exchange(set_, false)) co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, deadline](auto handler) { suspend(std::move(handler), deadline); }, asio::use_awaitable);
  }
  Executor executor() { return ex_; }

 private:
  // Parks the waiter's handler on the timer, or resumes it at once when a notification
  // came between the wait's first look and its suspension. A wait without deadline parks
  // on the timer too: the waiter's coroutine often owns the signal (through the object that
  // holds it), and a handler kept anywhere but in the event loop would keep that coroutine
  // and everything it holds alive for good once the loop stops. The loop destroys the
  // handlers of its pending timers when it is shut down, which ends such a coroutine.
  template <class Handler>
  void suspend(Handler handler, TimePoint deadline) {
    std::unique_lock lock(mu_);
    if (std::exchange(set_, false)) {
      lock.unlock();
      asio::post(ex_, [h = std::move(handler)]() mutable { std::move(h)(); });
      return;
    }
    if (!timer_) timer_.emplace(ex_);
    timer_->expires_at(deadline);
    waiting_ = true;
    timer_->async_wait([this, h = std::move(handler)](const boost::system::error_code&) mutable {
      {
        std::lock_guard lock(mu_);
        waiting_ = false;
      }
      std::move(h)();
    });
  }

  Executor ex_;
  // The waiting coroutine and the threads that wake it may run at once: a blocked caller's
  // task on a multi-threaded runtime has no strand, so its wake-up can be handled on a
  // worker while the coroutine is still on its way to suspend.
  std::mutex mu_;
  std::optional<asio::steady_timer> timer_;
  bool waiting_ = false;
  bool set_ = false;
};

// Wakes `holder->signal` on its strand, from any thread.
template <class Holder>
void notify_on(const std::shared_ptr<Holder>& holder) {
  asio::post(holder->signal.executor(), [holder] { holder->signal.notify(); });
}

// The deadline `now + d`, or 30 years ahead when that cannot be represented.
inline TimePoint deadline_after(std::chrono::nanoseconds d) {
  TimePoint now = Clock::now();
  if (d.count() < 0) return now;
  if (d > TimePoint::max() - now) return now + std::chrono::seconds(946'080'000);
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

}  // namespace verided::async
