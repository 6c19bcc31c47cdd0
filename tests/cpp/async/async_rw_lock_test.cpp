#include "async/async_rw_lock.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "support/run_task.hpp"

namespace verided::async {
namespace {

using testing::run_task;
using testing::shared_runner;

// Tasks that take the lock, note that they hold it, and keep it until told to let go.
struct Script {
  AsyncRwLock lock;
  std::mutex mu;
  std::vector<std::string> entered;
  std::atomic<bool> let_go{false};
  std::atomic<int> finished{0};

  void note(const std::string& name) {
    std::lock_guard g(mu);
    entered.push_back(name);
  }
  std::vector<std::string> seen() {
    std::lock_guard g(mu);
    return entered;
  }
  Task<void> hold_until_let_go() {
    while (!let_go.load()) co_await sleep_for(std::chrono::microseconds(50));
  }
  Task<void> reader(std::string name) {
    auto guard = co_await lock.read();
    note(name);
    co_await hold_until_let_go();
    guard.reset();  // before the test may see it finished and drop the lock
    ++finished;
  }
  Task<void> writer(std::string name) {
    auto guard = co_await lock.write();
    note(name);
    co_await hold_until_let_go();
    guard.reset();
    ++finished;
  }
  // Spins the test thread until `n` tasks wait on the lock.
  void until_waiting(std::size_t n) {
    while (lock.waiting() != n) std::this_thread::yield();
  }
  void until_entered(std::size_t n) {
    while (seen().size() != n) std::this_thread::yield();
  }
};

TEST(AsyncRwLockTest, ReadersShareAndAWriterWaitsForThemAll) {
  Script s;
  auto first = run_task(s.lock.read());
  auto second = run_task(s.lock.read());  // does not wait: readers share
  EXPECT_EQ(s.lock.waiting(), 0u);
  shared_runner().spawn(s.writer("W"));
  s.until_waiting(1);
  first.reset();
  EXPECT_EQ(s.lock.waiting(), 1u);  // one reader still holds it
  second.reset();
  s.until_entered(1);
  s.let_go = true;
  while (s.finished.load() != 1) std::this_thread::yield();
  EXPECT_EQ(s.seen(), std::vector<std::string>{"W"});
}

// A reader that arrives while a writer waits queues behind it, though only readers hold
// the lock: readers cannot starve a writer. Waiters are served in arrival order, and the
// readers queued together between two writers enter together.
TEST(AsyncRwLockTest, WaitersAreServedInArrivalOrder) {
  Script s;
  auto held = run_task(s.lock.read());
  shared_runner().spawn(s.writer("W1"));
  s.until_waiting(1);
  shared_runner().spawn(s.reader("R1"));
  s.until_waiting(2);  // not let in beside the holding reader
  shared_runner().spawn(s.reader("R2"));
  s.until_waiting(3);
  shared_runner().spawn(s.writer("W2"));
  s.until_waiting(4);
  shared_runner().spawn(s.reader("R3"));
  s.until_waiting(5);
  EXPECT_TRUE(s.seen().empty());

  held.reset();
  s.until_entered(1);
  EXPECT_EQ(s.seen(), std::vector<std::string>{"W1"});
  EXPECT_EQ(s.lock.waiting(), 4u);
  s.let_go = true;
  while (s.finished.load() != 5) std::this_thread::yield();
  const auto order = s.seen();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "W1");
  // R1 and R2 enter together in either order; W2 only after both, R3 last.
  EXPECT_TRUE((order[1] == "R1" && order[2] == "R2") || (order[1] == "R2" && order[2] == "R1"));
  EXPECT_EQ(order[3], "W2");
  EXPECT_EQ(order[4], "R3");
}

TEST(AsyncRwLockTest, ReadersQueuedBehindAWriterEnterTogether) {
  Script s;
  auto held = run_task(s.lock.write());
  shared_runner().spawn(s.reader("R1"));
  shared_runner().spawn(s.reader("R2"));
  s.until_waiting(2);
  shared_runner().spawn(s.writer("W"));
  s.until_waiting(3);
  held.reset();
  s.until_entered(2);  // both readers hold the lock at once
  EXPECT_EQ(s.lock.waiting(), 1u);
  s.let_go = true;
  while (s.finished.load() != 3) std::this_thread::yield();
  EXPECT_EQ(s.seen().back(), "W");
}

// What the contention test's tasks share.
struct Contention {
  AsyncRwLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  long counter = 0;  // written only under the write lock
};

Task<void> contend(Contention* c, int task, int rounds, std::latch* done) {
  for (int i = 0; i < rounds; ++i) {
    if ((i + task) % 4 == 0) {
      auto guard = co_await c->lock.write();
      if (c->writers.fetch_add(1) != 0 || c->readers.load() != 0) ++c->violations;
      ++c->counter;
      co_await sleep_for(std::chrono::nanoseconds(0));
      c->writers.fetch_sub(1);
    } else {
      auto guard = co_await c->lock.read();
      c->readers.fetch_add(1);
      if (c->writers.load() != 0) ++c->violations;
      co_await sleep_for(std::chrono::nanoseconds(0));
      c->readers.fetch_sub(1);
    }
  }
  done->count_down();
}

// Under contention from many tasks on several threads a writer is always alone.
TEST(AsyncRwLockTest, WritersExcludeEveryoneUnderContention) {
  Contention c;
  constexpr int kTasks = 8;
  constexpr int kRounds = 200;
  std::latch done(kTasks);
  for (int t = 0; t < kTasks; ++t) shared_runner().spawn(contend(&c, t, kRounds, &done));
  done.wait();
  EXPECT_EQ(c.violations.load(), 0);
  EXPECT_EQ(c.counter, kTasks * kRounds / 4);
  EXPECT_EQ(c.lock.waiting(), 0u);
  auto again = run_task(c.lock.write());  // the lock is free again
  EXPECT_TRUE(again.holds());
}

}  // namespace
}  // namespace verided::async
