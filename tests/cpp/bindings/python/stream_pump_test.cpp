/*
 * Exercises the pump that moves events from an asynchronous stream into a hand-off read by an
 * ordinary blocking thread. The runtime has a single worker, so a pump that blocked it while the
 * hand-off was full would also stop every other task. CountingStream shares its counters through
 * pointers, which lets a test watch the stream after it has been moved into the pump.
 */
#include "bindings/python/pellix/stream_pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "async/runtime.hpp"

namespace {

using verided::async::Runtime;
using verided::async::RuntimeOptions;
using verided::async::Task;
using verided::py::pellix::EventHandoff;
using verided::py::pellix::pump_events;

// Yields 0, 1, ... up to `count`, counting what it handed out; marks its release.
struct CountingStream {
  int count;
  std::shared_ptr<std::atomic<int>> served = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  // True for the one instance that still stands for the stream.
  bool owner = true;

  CountingStream(int n) : count(n) {}
  // The source gives up ownership, so destroying a moved-from object does not report the stream as
  // released.
  CountingStream(CountingStream&& other) noexcept
      : count(other.count), served(other.served), released(other.released), owner(std::exchange(other.owner, false)) {}
  ~CountingStream() {
    if (owner) released->store(true);
  }

  Task<std::optional<int>> next() {
    const int n = served->load();
    if (n >= count) co_return std::nullopt;
    served->store(n + 1);
    co_return n;
  }
};

std::shared_ptr<Runtime> one_worker() {
  RuntimeOptions options;
  options.worker_threads = 1;
  return *Runtime::create(options);
}

// Waits up to about five seconds for the flag.
bool eventually(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load();
}

TEST(StreamPump, ASlowReaderGetsEveryEventInOrderWithoutHoldingTheWorker) {
  auto runtime = one_worker();
  auto handoff = EventHandoff<int>::create();
  CountingStream stream(1000);
  auto served = stream.served;
  runtime->spawn(pump_events<int>(std::move(stream), handoff));

  // The reader has not started: the pump fills the hand-off and waits, and the only
  // worker still runs other tasks.
  for (int i = 0; i < 500 && served->load() < 257; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::promise<void> other_ran;
  // The promise is passed as a parameter, which the coroutine frame copies. A capture would live
  // in the temporary lambda, gone once this statement ends.
  runtime->spawn([](std::promise<void>* done) -> Task<void> {
    done->set_value();
    co_return;
  }(&other_ran));
  EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LE(served->load(), 257);

  std::vector<int> seen;
  while (auto event = handoff->receive()) {
    seen.push_back(*event);
    // Regular pauses keep the reader behind, so the pump has to cope with a full hand-off more
    // than once.
    if (seen.size() % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_FALSE(handoff->receive().has_value());
}

TEST(StreamPump, AReaderThatLeavesEndsThePumpAndReleasesTheStream) {
  auto runtime = one_worker();
  auto handoff = EventHandoff<int>::create();
  // Far more events than are ever read, so the release can only follow from the reader leaving.
  CountingStream stream(100000);
  auto served = stream.served;
  auto released = stream.released;
  runtime->spawn(pump_events<int>(std::move(stream), handoff));

  ASSERT_EQ(handoff->receive(), 0);
  handoff->close_reading();
  EXPECT_TRUE(eventually(*released));
  // One above the 257 allowed in the previous test, because the single receive made room for one
  // more event.
  EXPECT_LE(served->load(), 258);
  EXPECT_FALSE(handoff->receive().has_value());
}

}  // namespace
