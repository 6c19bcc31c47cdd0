// StrandSignal: wake-ups reach the waiter on its strand, and a wait its runtime abandons
// releases the coroutine that waits, with what that coroutine holds.
#include "async/strand_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "async/runtime.hpp"

namespace async = verided::async;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<async::Runtime> make_signal_runtime() {
  auto rt = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "signal-test"});
  EXPECT_TRUE(rt.has_value());
  return *rt;
}

// What a waiting coroutine holds, and what holds the signal it waits on: the waiter owning
// its own signal is how the engine's drains and level waits use it.
struct SignalHolder {
  explicit SignalHolder(async::Executor ex) : signal(std::move(ex)) {}
  async::StrandSignal signal;
  std::atomic<int> wakes{0};
  std::promise<void> waiting;
};

async::Task<void> wait_on_signal(std::shared_ptr<SignalHolder> holder, async::TimePoint deadline, int times) {
  for (int i = 0; i < times; ++i) {
    if (i == 0) holder->waiting.set_value();
    co_await holder->signal.wait_until(deadline);
    holder->wakes.fetch_add(1);
  }
}

bool eventually_true(const std::function<bool()>& until) {
  for (int i = 0; i < 60000; ++i) {
    if (until()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(StrandSignal, ANotificationWakesTheWaiterOrWaitsForTheNextWaitAndADeadlineEndsAWait) {
  auto rt = make_signal_runtime();
  auto holder = std::make_shared<SignalHolder>(asio::make_strand(rt->executor()));
  holder->signal.notify();  // kept: the first wait returns at once
  rt->spawn(wait_on_signal(holder, async::TimePoint::max(), 2));
  ASSERT_TRUE(eventually_true([&] { return holder->wakes.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(holder->wakes.load(), 1) << "a wait without deadline returned without a notification";
  async::notify_on(holder);
  ASSERT_TRUE(eventually_true([&] { return holder->wakes.load() == 2; }));

  auto timed = std::make_shared<SignalHolder>(asio::make_strand(rt->executor()));
  rt->spawn(wait_on_signal(timed, async::deadline_after(10ms), 1));
  EXPECT_TRUE(eventually_true([&] { return timed->wakes.load() == 1; }));
}

// Before, a wait without deadline kept its handler inside the signal: once the runtime
// stopped, the coroutine and its holder kept each other alive for good.
TEST(StrandSignal, AWaitItsRuntimeAbandonsReleasesTheCoroutineAndWhatItHolds) {
  struct Case {
    const char* name;
    async::TimePoint deadline;
  };
  const Case cases[] = {{"no deadline", async::TimePoint::max()}, {"a far deadline", async::deadline_after(1h)}};
  for (const auto& c : cases) {
    auto rt = make_signal_runtime();
    auto holder = std::make_shared<SignalHolder>(asio::make_strand(rt->executor()));
    std::weak_ptr<SignalHolder> watched = holder;
    auto waiting = holder->waiting.get_future();
    rt->spawn(wait_on_signal(holder, c.deadline, 1));
    holder.reset();
    waiting.wait();
    rt.reset();
    EXPECT_TRUE(watched.expired()) << c.name;
  }
}
