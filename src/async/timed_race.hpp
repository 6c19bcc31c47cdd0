// Races one operation against a time limit. The operation starts at once on the awaiting
// task's executor and gets its first chance to complete before the timer is even set; when
// the limit comes first its token is cancelled and it is left to run by itself (detached,
// never awaited). It reports through state it shares with the waiter, so an abandoned
// operation never writes into a frame that is gone. An exception the operation ends with
// is thrown on to the waiter.
//
// Pulls in Asio's timers and channels: include it from .cpp files only.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/cancellation_token.hpp"
#include "async/strand_signal.hpp"
#include "async/task.hpp"

namespace verided::async {

namespace timed_race_detail {

struct Unit {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct RaceState {
  explicit RaceState(const Executor& ex) : channel(ex, 1), timer(ex) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> channel;  // true: the operation
  asio::steady_timer timer;  // touched by the waiter only
  std::optional<Stored<T>> value;  // written before `finished`
  std::exception_ptr error;
  std::atomic<bool> finished{false};
};

template <class T>
Task<void> run_racer(Task<T> op, std::shared_ptr<RaceState<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      race->value.emplace();
    } else {
      race->value.emplace(co_await std::move(op));
    }
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished.store(true, std::memory_order_release);
  race->channel.try_send(boost::system::error_code{}, true);
}

// What the waiter is answered: for a value, the value or none; for no value, whether the
// operation finished first.
template <class T>
using Answer = std::conditional_t<std::is_void_v<T>, bool, std::optional<Stored<T>>>;

template <class T>
Task<Answer<T>> race(Task<T> op, std::chrono::nanoseconds limit, CancellationToken token) {
  namespace asio = boost::asio;
  const TimePoint deadline = deadline_after(limit);
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<RaceState<T>>(ex);
  // co_spawn enters the operation on this thread when it already runs the executor, so an
  // operation that does not suspend has finished when this returns.
  asio::co_spawn(ex, run_racer<T>(std::move(op), state), asio::detached);
  if (!state->finished.load(std::memory_order_acquire)) {
    state->timer.expires_at(deadline);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
      if (!ec) state->channel.try_send(boost::system::error_code{}, false);
    });
    auto waiting = state->channel.async_receive(asio::use_awaitable);
    const bool operation_first = co_await std::move(waiting);
    state->timer.cancel();
    if (!operation_first && !state->finished.load(std::memory_order_acquire)) {
      token.cancel();
      co_return Answer<T>{};
    }
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (std::is_void_v<T>) {
    co_return true;
  } else {
    co_return std::move(state->value);
  }
}

}  // namespace timed_race_detail

// The operation's value when it finishes within `limit`, none when the limit comes first
// (then `token` is cancelled). A limit too large for the clock waits 30 years.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> race_timer(Task<T> op, std::chrono::nanoseconds limit, CancellationToken token) {
  return timed_race_detail::race<T>(std::move(op), limit, std::move(token));
}

// True when `op` finished within `limit`, false when the limit came first.
inline Task<bool> race_timer(Task<void> op, std::chrono::nanoseconds limit, CancellationToken token) {
  return timed_race_detail::race<void>(std::move(op), limit, std::move(token));
}

}  // namespace verided::async
