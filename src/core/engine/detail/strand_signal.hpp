// StrandSignal: a one-coroutine wake-up flag on a strand, and the Asio names the engine's
// sources share. Internal to the engine's .cpp files (it pulls in Asio timers).
//
// A StrandSignal is touched only on its strand; other threads wake it with `notify_on`,
// which posts the wake-up there.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/task.hpp"

namespace verided::core::engine::detail {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class StrandSignal {
 public:
  explicit StrandSignal(Executor ex) : timer_(std::move(ex), TimePoint::max()) {}

  void notify() {
    set_ = true;
    timer_.cancel();
  }
  // Returns once notified (a notification before the wait counts) or at the deadline.
  Task<void> wait_until(TimePoint deadline) {
    if (!set_) {
      timer_.expires_at(deadline);
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    set_ = false;
  }
  Executor executor() { return timer_.get_executor(); }

 private:
  asio::steady_timer timer_;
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

}  // namespace verided::core::engine::detail
