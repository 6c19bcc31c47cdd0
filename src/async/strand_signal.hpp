// StrandSignal: a one-coroutine wake-up flag on a strand, and the Asio names (executor,
// clock, time point) that the runtime's users share. It pulls in Asio's timers and strands,
// so only .cpp files include it.
//
// A StrandSignal is touched only on its strand; other threads wake it with `notify_on`,
// which posts the wake-up there.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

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
  // The suspended waiter's completion handler, type-erased (handlers are move-only).
  struct Resume {
    virtual ~Resume() = default;
    virtual void operator()() = 0;
  };
  template <class Handler>
  struct ResumeWith final : Resume {
    explicit ResumeWith(Handler&& h) : handler(std::move(h)) {}
    void operator()() override { std::move(handler)(); }
    Handler handler;
  };

 public:
  explicit StrandSignal(Executor ex) : ex_(std::move(ex)) {}

  // Wakes the waiter, if any; it resumes in a handler of its own on the strand.
  void notify() {
    set_ = true;
    if (timer_) timer_->cancel();
    if (waiter_) asio::post(ex_, [w = std::move(waiter_)]() mutable { (*w)(); });
  }
  // Returns once notified (a notification before the wait counts) or at the deadline. A
  // wait without deadline costs no timer.
  Task<void> wait_until(TimePoint deadline) {
    if (!set_) {
      if (deadline == TimePoint::max()) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
              waiter_ = std::make_unique<ResumeWith<decltype(handler)>>(std::move(handler));
            },
            asio::use_awaitable);
      } else {
        if (!timer_) timer_.emplace(ex_);
        timer_->expires_at(deadline);
        boost::system::error_code ec;
        co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    set_ = false;
  }
  Executor executor() { return ex_; }

 private:
  Executor ex_;
  std::optional<asio::steady_timer> timer_;
  std::unique_ptr<Resume> waiter_;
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
