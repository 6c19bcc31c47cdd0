// How the orchestration strategies wait on work they do not await directly: a set of
// spawned tasks whose outcomes are taken as they finish (a single operation against a time
// limit is `async::race_timer`). Work that is given up on is never awaited again: its
// token is cancelled to tell it so and it runs on by itself, writing only into state it
// shares with the waiter, so it never touches a frame that is gone.
//
// Pulls in Asio's timers and channels: only .cpp files include it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/strand_signal.hpp"
#include "async/task.hpp"
#include "core/error.hpp"

namespace verided::pellix::agents::orchestration::internal {

namespace asio = boost::asio;
using boost::system::error_code;

// The longest wait a timer is given; longer limits (or ones that overflow the clock) wait
// this long, which in practice is forever.
inline constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 30);

inline std::chrono::nanoseconds bounded_wait(std::chrono::nanoseconds wait) {
  return wait > kLongestWait ? kLongestWait : wait;
}

// Tasks spawned on the waiter's executor, all started before any outcome is taken; each
// outcome is either the task's value or the text of the exception it ended with.
template <class T>
class JoinSet {
 public:
  using Outcome = std::variant<T, std::string>;
  struct Finished {
    std::size_t index;  // in spawn order
    Outcome outcome;
  };

  explicit JoinSet(std::size_t capacity) : capacity_(capacity) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  // Tasks still running are given up on.
  ~JoinSet() { abort_all(); }

  // Starts the task on `ex` at once. REQUIRES: fewer than `capacity` tasks spawned so far.
  void spawn(const async::Executor& ex, async::Task<T> task) {
    if (!shared_) shared_ = std::make_shared<Shared>(ex, capacity_);
    asio::co_spawn(ex, run_one(std::move(task), shared_, spawned_++), asio::detached);
  }

  std::size_t pending() const { return spawned_ - taken_; }

  // The next task to finish. REQUIRES: pending() > 0.
  async::Task<Finished> next() {
    auto receiving = shared_->channel.async_receive(asio::use_awaitable);
    const std::size_t index = co_await std::move(receiving);
    ++taken_;
    std::lock_guard lock(shared_->mu);
    co_return Finished{index, std::move(*shared_->outcomes[index])};
  }

  // Tells every task still running that nobody waits for it any more.
  void abort_all() {
    if (shared_) shared_->token.cancel();
  }
 private:
  struct Shared {
    Shared(const async::Executor& ex, std::size_t capacity) : channel(ex, capacity), outcomes(capacity) {}
    asio::experimental::concurrent_channel<void(error_code, std::size_t)> channel;
    std::mutex mu;
    std::vector<std::optional<Outcome>> outcomes;
    async::CancellationToken token;
  };

  std::size_t capacity_;
  std::size_t spawned_ = 0;
  std::size_t taken_ = 0;
  std::shared_ptr<Shared> shared_;

  static async::Task<void> run_one(async::Task<T> task, std::shared_ptr<Shared> shared, std::size_t index) {
    std::optional<Outcome> outcome;
    try {
      T value = co_await std::move(task);
      outcome.emplace(std::in_place_index<0>, std::move(value));
    } catch (...) {
      outcome.emplace(std::in_place_index<1>, ::verided::exception_text(std::current_exception(), "unknown exception"));
    }
    {
      std::lock_guard lock(shared->mu);
      shared->outcomes[index] = std::move(outcome);
    }
    shared->channel.try_send(error_code{}, index);
  }
};

}  // namespace verided::pellix::agents::orchestration::internal
