/*
 * Parks a background task and those waiting for its end on one mutex-guarded state. next_tick
 * waits on a timer, stop sets the flag and cancels that timer, and finish releases the callers
 * parked in join. Waiting coroutines are resumed by a post to their own executor, so none of them
 * runs on while the lock is held here.
 */
#include "vantor/connection/internal/task_control.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace verided::vantor::connection::detail {

namespace asio = boost::asio;

async::Task<bool> TaskControl::next_tick() {
  auto ex = co_await asio::this_coro::executor;
  Clock::time_point due;
  {
    std::lock_guard lock(mu_);
    if (stop_) co_return false;
    due = next_;
    // The step is taken from the planned time, not from now: created at 0 s with a 10 s period,
    // the ticks are due at 0, 10 and 20 s however long the work between them took.
    next_ += period_;
  }
  auto timer = std::make_shared<asio::steady_timer>(ex, due);
  auto self = shared_from_this();
  auto initiate = [self, timer](auto handler) {
    auto hex = asio::get_associated_executor(handler);
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    // One lock covers the stop check and the registration, so a stop() on another thread is either
    // seen here or finds cancel_wait_ to call.
    std::lock_guard lock(self->mu_);
    if (self->stop_) {
      asio::post(hex, [h = shared_handler]() mutable { std::move(*h)(); });
      return;
    }
    self->cancel_wait_ = [timer] { timer->cancel(); };
    timer->async_wait([self, shared_handler, hex](boost::system::error_code) {
      {
        std::lock_guard lock(self->mu_);
        self->cancel_wait_ = nullptr;
      }
      asio::post(hex, [h = shared_handler]() mutable { std::move(*h)(); });
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
  std::lock_guard lock(mu_);
  co_return !stop_;
}

void TaskControl::stop() {
  std::lock_guard lock(mu_);
  stop_ = true;
  if (cancel_wait_) cancel_wait_();
}

bool TaskControl::stopped() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void TaskControl::finish() {
  std::vector<std::function<void()>> joiners;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    // Taken out under the lock and run after it; a join() that comes later sees done_ and resumes
    // by itself.
    joiners.swap(joiners_);
  }
  for (auto& j : joiners) j();
}

async::Task<void> TaskControl::join() {
  auto self = shared_from_this();
  auto initiate = [self](auto handler) {
    auto hex = asio::get_associated_executor(handler);
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = [hex, shared_handler] { asio::post(hex, [h = shared_handler]() mutable { std::move(*h)(); }); };
    std::unique_lock lock(self->mu_);
    if (self->done_) {
      lock.unlock();
      resume();
      return;
    }
    self->joiners_.push_back(std::move(resume));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
}

}  // namespace verided::vantor::connection::detail
