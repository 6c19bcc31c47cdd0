#include "async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"

namespace verided::async {
namespace {

namespace asio = boost::asio;

// Lets every handler posted before this one run first (one worker runs them in order).
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

struct Record {
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  int done = 0;
  bool queued_before_release = false;
};

Task<void> waiter(AsyncMutex& mutex, Record& record, int i) {
  auto guard = co_await mutex.lock();
  record.most_inside = std::max(record.most_inside, ++record.inside);
  record.order.push_back(i);
  co_await yield();  // holding the lock across a suspension keeps the others out
  --record.inside;
  ++record.done;
}

// Waiters queued behind a holder get the lock one at a time, in the order they asked.
TEST(AsyncMutexTest, WaitersAreServedOneAtATimeInArrivalOrder) {
  auto rt = Runtime::create({RuntimeFlavour::SingleThread, 1, "mutex-test"}).value();
  AsyncMutex mutex;
  Record record;
  std::promise<void> finished;
  rt->spawn([](Runtime& rt, AsyncMutex& mutex, Record& record, std::promise<void>& finished) -> Task<void> {
    auto held = mutex.try_lock();
    if (!held || mutex.try_lock()) co_return finished.set_value();
    for (int i = 0; i < 8; ++i) rt.spawn(waiter(mutex, record, i));
    co_await yield();
    record.queued_before_release = record.order.empty();
    held->unlock();
    for (int round = 0; round < 1000 && record.done < 8; ++round) co_await yield();
    finished.set_value();
  }(*rt, mutex, record, finished));
  finished.get_future().get();
  EXPECT_TRUE(record.queued_before_release);
  EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(record.most_inside, 1);
  EXPECT_TRUE(mutex.try_lock());
  rt->shutdown();
}

}  // namespace
}  // namespace verided::async
