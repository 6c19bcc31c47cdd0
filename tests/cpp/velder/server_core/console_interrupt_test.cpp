// The console-interrupt watch of a blocking start: an interrupt reaches the callback, not
// the previous disposition, while the watch lives; afterwards the previous disposition is
// back exactly as it was.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "support/open_descriptors.hpp"
#include "velder/server/console_interrupt.hpp"

namespace {

using verided::velder::server::ConsoleInterrupt;

std::atomic<int> g_previous_calls{0};
// Runs inside a signal handler, so it does nothing but raise an atomic counter.
extern "C" void previous_handler(int) { g_previous_calls.fetch_add(1); }

// The callback may run after raise() has returned, so the counter is polled every 10 ms, up to 500
// times or about 5 seconds. The final load decides the result, so a timeout returns false.
bool wait_for(const std::atomic<int>& counter, int value) {
  for (int i = 0; i < 500 && counter.load() < value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return counter.load() >= value;
}

// Puts a known handler on SIGINT before each test and restores the saved one afterwards. Without
// it, an interrupt that the watch missed would by default end the test process.
struct PreviousHandler : ::testing::Test {
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = &previous_handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &action, &saved_), 0);
    // The counter is global and outlives each fixture, so calls from an earlier test have to be
    // cleared.
    g_previous_calls = 0;
  }
  void TearDown() override { ::sigaction(SIGINT, &saved_, nullptr); }
  struct sigaction saved_ {};
};

TEST_F(PreviousHandler, InterruptGoesToTheWatchThenThePreviousHandlerIsBack) {
  std::atomic<int> interrupts{0};
  {
    auto watch = ConsoleInterrupt::install([&] { interrupts.fetch_add(1); });
    ASSERT_TRUE(watch.has_value()) << watch.error();
    std::raise(SIGINT);
    // Waiting here before raising again keeps the two interrupts apart, so the expected count of 2
    // does not depend on how signals in quick succession are handled.
    EXPECT_TRUE(wait_for(interrupts, 1));
    std::raise(SIGINT);
    EXPECT_TRUE(wait_for(interrupts, 2));
    EXPECT_EQ(g_previous_calls.load(), 0);
  }
  struct sigaction now {};
  // With a null new action, sigaction only reads the current disposition and changes nothing.
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &previous_handler);
  std::raise(SIGINT);
  // No waiting is needed: raise() returns only after an ordinary handler has run in the calling
  // thread.
  EXPECT_EQ(g_previous_calls.load(), 1);
  EXPECT_EQ(interrupts.load(), 2);
}

TEST_F(PreviousHandler, TwoWatchesOneAfterTheOther) {
  for (int round = 0; round < 2; ++round) {
    // Declared before the watch, and so destroyed after it; the callback's reference stays valid
    // for as long as the watch lives.
    std::atomic<int> interrupts{0};
    auto watch = ConsoleInterrupt::install([&] { interrupts.fetch_add(1); });
    ASSERT_TRUE(watch.has_value());
    std::raise(SIGINT);
    EXPECT_TRUE(wait_for(interrupts, 1));
  }
  std::raise(SIGINT);
  EXPECT_EQ(g_previous_calls.load(), 1);
}

}  // namespace

namespace {

// The watcher's pipes go with the last watch.
TEST_F(PreviousHandler, WatchersLeaveNoDescriptorBehind) {
  const std::size_t before = verided::test_support::open_descriptor_count();
  for (int round = 0; round < 8; ++round) {
    auto watch = ConsoleInterrupt::install([] {});
    ASSERT_TRUE(watch.has_value());
    // Four more descriptors are two pipes with two ends each. Comparing with the same starting
    // count in each round would expose a leak from the round before.
    EXPECT_EQ(verided::test_support::open_descriptor_count(), before + 4);
  }
  EXPECT_EQ(verided::test_support::open_descriptor_count(), before);
}

TEST_F(PreviousHandler, OverlappingWatchesEndingOutOfOrder) {
  std::atomic<int> first{0}, second{0};
  auto a = ConsoleInterrupt::install([&] { first.fetch_add(1); });
  auto b = ConsoleInterrupt::install([&] { second.fetch_add(1); });
  ASSERT_TRUE(a.has_value() && b.has_value());
  std::raise(SIGINT);
  EXPECT_TRUE(wait_for(first, 1) && wait_for(second, 1));
  // Assigning an error destroys the watch held in "a", which ends it before the one installed
  // later.
  a = std::unexpected(std::string("dropped"));  // the first ends while the second still watches
  std::raise(SIGINT);
  EXPECT_TRUE(wait_for(second, 2));
  EXPECT_EQ(first.load(), 1);
  // The previous handler must stay out while "b" is still watching; it comes back only when the
  // last watch ends, whichever was installed first.
  EXPECT_EQ(g_previous_calls.load(), 0);
  b = std::unexpected(std::string("dropped"));
  std::raise(SIGINT);
  EXPECT_EQ(g_previous_calls.load(), 1);
}

}  // namespace
