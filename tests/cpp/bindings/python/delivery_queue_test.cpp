/*
 * Exercises the bounded queue that passes deliveries from producers to one consumer thread, and
 * the reading of its capacity setting. Most queue tests plug in a Recorder, which can park the
 * consumer inside its first delivery; the test then fills the queue to a known depth, releases the
 * consumer and compares what it saw. The order matters: wait until the consumer is parked before
 * offering more, and release it before expecting a stop to return. Warnings and errors are checked
 * through a diagnostic capture created before the queue acts.
 */
#include "bindings/python/events/delivery_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "events/in_memory_event_bus.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace {

using verided::py::events::Delivery;
using verided::py::events::DeliveryQueue;
namespace obs = verided::observability;
namespace events = verided::events;

constexpr std::string_view kTarget = "_verided::event_bus";

// The number goes into the payload, which is where Recorder reads it back to check order.
Delivery numbered(int n) {
  Delivery d;
  d.callback = std::make_shared<int>(n);
  d.event = verided::events::DomainEvent::create("t", "t", "a", verided::core::json::Json(static_cast<std::int64_t>(n)));
  return d;
}

// A consumer that records payload numbers and can be held on its first delivery.
struct Recorder {
  // Guards the state shared by the consumer thread and the test, and pairs with cv for each change
  // to it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int64_t> seen;
  // Set before start(), because the consumer reads it on its own thread.
  bool hold_first = false;
  bool released = false;
  bool holding = false;
  std::string thread_name;

  DeliveryQueue::Consumer consumer() {
    return [this](Delivery&& d) {
      std::unique_lock lock(mu);
      if (seen.empty()) {
        // Linux limits a thread name to 16 bytes with its terminator, so the 15 characters of
        // "verided-evbus-d" just fit.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
      }
      // Recorded before the hold, so the parked delivery already counts as seen and a size of 1
      // marks the first one.
      seen.push_back(d.event.payload.as_int());
      if (hold_first && seen.size() == 1) {
        holding = true;
        cv.notify_all();
        // The wait gives up mu while parked, which lets release() and wait_holding() take it.
        // released stays true, so a release that comes early is not lost.
        cv.wait(lock, [&] { return released; });
      }
      cv.notify_all();
    };
  }
  // Once this returns, the first delivery has left the queue and sits in the consumer, so later
  // offers fill the queue from empty.
  void wait_holding() {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return holding; }));
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  // Returns a copy after at most five seconds, even if fewer than n arrived; the caller's
  // comparison then shows what is missing.
  std::vector<std::int64_t> wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    return seen;
  }
};

TEST(ChannelCapacity, ReadsTheSettingWithItsFallbacksAndClamp) {
  struct Case {
    const char* setting;
    std::size_t capacity;
  };
  // A leading space or plus sign is accepted, so " 5" and "+5" both give 5. An unset or empty
  // setting takes the default of 1024 without a warning, and 1048576 is the largest value taken
  // unchanged.
  const Case cases[] = {
      {nullptr, 1024}, {"", 1024},     {"0", 1024},       {"abc", 1024},       {"-5", 1024},
      {" 5", 5},       {"+", 1024},    {"+5", 5},         {"7", 7},            {"1048576", 1048576},
      {"99999999999999999999999", 1024},
  };
  verided::testing::DiagCapture capture;
  for (const auto& c : cases)
    EXPECT_EQ(verided::events::event_bus_channel_capacity(c.setting), c.capacity) << (c.setting ? c.setting : "(unset)");
  // "0", "abc", "-5", "+" and the overflow are not capacities: each keeps the default, said.
  EXPECT_EQ(capture.events_for(kTarget).size(), 5u);
  // Drops the five earlier warnings so that the next count covers the clamp alone.
  capture.clear();

  // A number that parses but is too large is clamped to the maximum; it does not fall back to
  // 1024.
  EXPECT_EQ(verided::events::event_bus_channel_capacity("2000000"), 1048576u);
  auto events = capture.events_for(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Warn);
  EXPECT_EQ(events[0].message,
            "VERIDED_EVENTBUS_CHANNEL_CAPACITY exceeds the maximum; clamping to preserve the bounded-memory "
            "guarantee");
  EXPECT_EQ(*events[0].field("requested"), "2000000");
  EXPECT_EQ(*events[0].field("clamped_to"), "1048576");
}

TEST(DeliveryQueue, DeliversInOrderOnItsNamedThread) {
  Recorder rec;
  // Room for more than the 300 events offered, so nothing is shed however slowly the consumer
  // runs.
  DeliveryQueue q(1000);
  ASSERT_TRUE(q.start(rec.consumer()));
  for (int i = 0; i < 300; ++i) q.offer(numbered(i));
  auto seen = rec.wait_for(300);
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(rec.thread_name, "verided-evbus-d");
  EXPECT_EQ(q.shed_total(), 0u);
}

// With capacity 2, event 0 is parked in the consumer, 1 and 2 fill the queue, and 3 to 2002 are
// the 2000 that are shed. Warnings come at drops 1, 1000 and 2000, hence three events, and the
// survivors are the oldest.
TEST(DeliveryQueue, FullQueueShedsTheNewestAndWarnsOnFirstAndEveryThousandth) {
  verided::testing::DiagCapture capture;
  Recorder rec;
  rec.hold_first = true;
  DeliveryQueue q(2);
  ASSERT_TRUE(q.start(rec.consumer()));
  q.offer(numbered(0));
  rec.wait_holding();
  q.offer(numbered(1));
  q.offer(numbered(2));
  for (int i = 3; i < 2003; ++i) q.offer(numbered(i));  // 2000 dropped
  EXPECT_EQ(q.shed_total(), 2000u);
  rec.release();
  auto seen = rec.wait_for(3);
  q.stop();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));

  auto events = capture.events_for(kTarget);
  ASSERT_EQ(events.size(), 3u);
  const char* totals[] = {"1", "1000", "2000"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].level, obs::Level::Warn);
    EXPECT_EQ(events[i].message, "verided-eventbus dispatch queue full; shedding event (slow or stuck subscriber)");
    EXPECT_EQ(*events[i].field("dropped_total"), totals[i]);
    EXPECT_EQ(*events[i].field("channel_capacity"), "2");
    EXPECT_EQ(*events[i].field("shed_policy"), "drop-newest");
  }
}

TEST(DeliveryQueue, StopRunsWhatIsQueuedThenRefusesMore) {
  Recorder rec;
  rec.hold_first = true;
  DeliveryQueue q(10);
  ASSERT_TRUE(q.start(rec.consumer()));
  q.offer(numbered(0));
  rec.wait_holding();
  for (int i = 1; i <= 5; ++i) q.offer(numbered(i));
  // stop() blocks this thread until the parked consumer moves on, so the release has to come from
  // another one. The 50 ms gives stop() time to begin while five deliveries are still queued.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec.release();
  });
  q.stop();  // returns once the five queued deliveries ran
  releaser.join();
  // Read without the lock, since the consumer has finished by the time stop() returns.
  EXPECT_EQ(rec.seen.size(), 6u);
  // An offer after the stop is counted as shed and is not queued.
  q.offer(numbered(6));
  EXPECT_EQ(q.shed_total(), 1u);
  EXPECT_EQ(q.queued(), 0u);
  q.stop();  // idempotent
}

TEST(DeliveryQueue, ThreadThatCannotStartDisablesDeliverySilently) {
  verided::testing::DiagCapture capture;
  std::atomic<int> consumed{0};
  DeliveryQueue q(4);
  // The second argument replaces the thread launcher. It throws std::system_error, as the
  // std::thread constructor does when no thread can be started.
  const bool started = q.start([&](Delivery&&) { ++consumed; }, [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  });
  EXPECT_FALSE(started);
  EXPECT_TRUE(q.disabled());
  for (int i = 0; i < 10; ++i) q.offer(numbered(i));
  // A disabled queue ignores offers without counting them as shed, unlike a stopped one, and logs
  // nothing beyond the single error from start().
  EXPECT_EQ(q.shed_total(), 0u);
  EXPECT_EQ(q.queued(), 0u);
  auto events = capture.events_for(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Error);
  EXPECT_EQ(events[0].message, "verided-eventbus-dispatch thread failed to spawn (" +
                                   std::generic_category().message(EAGAIN) +
                                   "); event-bus Python callbacks are disabled for this process");
  EXPECT_EQ(consumed.load(), 0);
}

// A delivery whose producer waits for it is queued past the capacity and told how it ended:
// after its consumer ran, or at once when the queue is stopped or disabled.
TEST(DeliveryQueue, SettledDeliveriesAreNeverShedAndAlwaysTold) {
  Recorder rec;
  rec.hold_first = true;
  // With room for one, deliveries 1 to 4 go well past the capacity while 0 is parked, and are all
  // kept because they carry a settled callback.
  DeliveryQueue q(1);
  ASSERT_TRUE(q.start(rec.consumer()));
  std::mutex mu;
  std::vector<std::pair<std::int64_t, bool>> told;
  auto settled = [&](int n) {
    Delivery d = numbered(n);
    d.settled = [&, n](bool ran) {
      std::lock_guard lock(mu);
      told.emplace_back(n, ran);
    };
    return d;
  };
  q.offer(settled(0));
  rec.wait_holding();
  for (int i = 1; i <= 4; ++i) q.offer(settled(i));
  q.offer(numbered(5));  // fire-and-forget past the capacity: shed
  EXPECT_EQ(q.shed_total(), 1u);
  rec.release();
  EXPECT_EQ(rec.wait_for(5), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // The recorder sees 4 before that delivery's settled callback has to have run, so the queue is
  // stopped before told is read.
  q.stop();
  q.offer(settled(6));
  // Locked only after the offer, because the callback for 6 takes the same mutex.
  std::lock_guard lock(mu);
  EXPECT_EQ(told, (std::vector<std::pair<std::int64_t, bool>>{{0, true}, {1, true}, {2, true}, {3, true}, {4, true},
                                                               {6, false}}));

  DeliveryQueue off(4);
  ASSERT_FALSE(off.start([](Delivery&&) {}, [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  }));
  // Starts as true so that only the callback can turn it false.
  bool off_told = true;
  Delivery d = numbered(7);
  d.settled = [&](bool ran) { off_told = ran; };
  off.offer(std::move(d));
  EXPECT_FALSE(off_told);
}

}  // namespace
