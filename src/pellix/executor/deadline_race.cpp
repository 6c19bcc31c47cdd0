#include "pellix/executor/internal/deadline_race.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/strand_signal.hpp"

namespace verided::pellix::executor::internal {

namespace {

using boost::system::error_code;

enum class Winner : int { Operation = 0, Deadline = 1 };

// Shared by the waiter, the detached operation and the timer's handler; whoever reports
// first fills the one slot of the channel, the other report finds it full.
struct Race {
  explicit Race(const async::Executor& ex) : channel(ex, 1), timer(ex) {}
  boost::asio::experimental::concurrent_channel<void(error_code, int)> channel;
  async::asio::steady_timer timer;  // touched by the waiter only
  std::atomic<bool> finished{false};
  std::exception_ptr error;  // written before `finished`
};

async::Task<void> run_operation(async::Task<void> op, std::shared_ptr<Race> race) {
  try {
    co_await std::move(op);
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished.store(true, std::memory_order_release);
  race->channel.try_send(error_code{}, static_cast<int>(Winner::Operation));
}

}  // namespace

async::Task<bool> race_deadline(async::Task<void> op, std::chrono::nanoseconds remaining,
                                async::CancellationToken token) {
  namespace asio = boost::asio;
  const async::TimePoint deadline = async::deadline_after(remaining);
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  // co_spawn enters the operation on this thread when it already runs the executor, so an
  // operation that does not suspend has finished when this returns.
  asio::co_spawn(ex, run_operation(std::move(op), race), asio::detached);
  if (!race->finished.load(std::memory_order_acquire)) {
    race->timer.expires_at(deadline);
    race->timer.async_wait([race](const error_code& ec) {
      if (!ec) race->channel.try_send(error_code{}, static_cast<int>(Winner::Deadline));
    });
    auto waiting = race->channel.async_receive(asio::use_awaitable);
    const int winner = co_await std::move(waiting);
    race->timer.cancel();
    if (winner == static_cast<int>(Winner::Deadline) && !race->finished.load(std::memory_order_acquire)) {
      token.cancel();
      co_return false;
    }
  }
  if (race->error) std::rethrow_exception(race->error);
  co_return true;
}

}  // namespace verided::pellix::executor::internal
