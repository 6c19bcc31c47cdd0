/*
 * Carries a run's events from its task to its caller, with an empty optional as the marker for the
 * end of the stream. send() and finish() both go through put(), which waits for room, while
 * abandon() and abandon_with() only try and never wait. Flags guarded by mu_ record which side has
 * left. Each waiting operation tests the other side's flag and starts its wait under that one
 * lock.
 */
#include "pellix/executor/internal/event_channel.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace verided::pellix::executor::internal {

namespace asio = boost::asio;
using boost::system::error_code;

EventChannel::EventChannel(asio::any_io_executor executor) : channel_(std::move(executor), kEventCapacity) {}

// `item` is captured by reference, which holds because it lives in this coroutine's frame until
// the await below ends.
async::Task<bool> EventChannel::put(std::optional<CallerEvent> item) {
  auto sending = asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
      [this, &item](auto handler) {
        std::lock_guard lock(mu_);
        if (receiver_gone_) {
          auto ex = asio::get_associated_executor(handler, channel_.get_executor());
          // Posted, not called in place: the handler resumes the coroutine, and finish() then
          // takes mu_ again, which would deadlock while this lock is held.
          asio::post(ex, [h = std::move(handler)]() mutable {
            std::move(h)(error_code(asio::experimental::error::channel_closed));
          });
          return;
        }
        channel_.async_send(error_code{}, std::move(item), std::move(handler));
      },
      asio::use_awaitable);
  // A send released by depart() ends with an error, which use_awaitable throws; it becomes false
  // here.
  try {
    co_await std::move(sending);
  } catch (const boost::system::system_error&) {
    co_return false;
  }
  co_return true;
}

async::Task<bool> EventChannel::send(CallerEvent event) {
  auto putting = put(std::optional<CallerEvent>(std::move(event)));
  co_return co_await std::move(putting);
}

async::Task<void> EventChannel::finish() {
  auto putting = put(std::nullopt);
  co_await std::move(putting);
  std::lock_guard lock(mu_);
  ended_ = true;
}

void EventChannel::abandon() {
  std::lock_guard lock(mu_);
  if (ended_) return;
  ended_ = true;
  if (receiver_gone_) return;
  // With 256 events queued the marker does not fit. The flag stands in for it: receive() hands out
  // those 256, then reports the end on the next call. A receiver already waiting means an empty
  // buffer, so the marker reaches it directly.
  if (!channel_.try_send(error_code{}, std::nullopt)) sender_gone_ = true;
}

void EventChannel::abandon_with(CallerEvent event) {
  {
    std::lock_guard lock(mu_);
    if (!ended_ && !receiver_gone_) channel_.try_send(error_code{}, std::optional<CallerEvent>(std::move(event)));
  }
  // Called outside the block above because abandon() locks mu_ itself and the mutex is not
  // recursive.
  abandon();
}

async::Task<std::optional<CallerEvent>> EventChannel::receive() {
  std::optional<std::optional<CallerEvent>> got;
  auto receiving = asio::async_initiate<decltype(asio::use_awaitable), void(error_code, std::optional<CallerEvent>)>(
      [this](auto handler) {
        std::lock_guard lock(mu_);
        // A departed sender whose end marker did not fit leaves only what is queued.
        if (sender_gone_ && !channel_.ready()) {
          auto ex = asio::get_associated_executor(handler, channel_.get_executor());
          asio::post(ex, [h = std::move(handler)]() mutable {
            std::move(h)(error_code(asio::experimental::error::channel_closed), std::nullopt);
          });
          return;
        }
        channel_.async_receive(std::move(handler));
      },
      asio::use_awaitable);
  // An error and a queued end marker look the same to the caller: both give nullopt.
  try {
    got.emplace(co_await std::move(receiving));
  } catch (const boost::system::system_error&) {
    co_return std::nullopt;
  }
  co_return std::move(*got);
}

void EventChannel::depart() {
  std::lock_guard lock(mu_);
  receiver_gone_ = true;
  // Releases a send waiting for room; the channel then holds no waiter.
  channel_.cancel();
}

}  // namespace verided::pellix::executor::internal
