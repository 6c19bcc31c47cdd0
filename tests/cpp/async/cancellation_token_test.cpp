// Cancellation callbacks and their registrations across threads: a registration dropped
// while its callback runs elsewhere waits for it, and one dropped before its callback's
// turn keeps it from running at all.
#include "async/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace verided::async {
namespace {

using namespace std::chrono_literals;

// What the callback touches belongs to its registration's owner, as a child process does
// to the run that watches it: once the registration is gone the owner frees it.
TEST(CancellationTokenTest, DroppingARegistrationWaitsForItsCallbackRunningOnAnotherThread) {
  CancellationToken token;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::optional<CancellationToken::Registration> registration = token.on_cancel([&] {
    entered = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([&] { token.cancel(); });
  while (!entered) std::this_thread::yield();
  registration.reset();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(CancellationTokenTest, ARegistrationDroppedBeforeItsTurnNeverRuns) {
  // Each callback drops the other's registration, so whichever the token runs first keeps
  // the second from running.
  CancellationToken token;
  std::atomic<int> ran{0};
  std::optional<CancellationToken::Registration> first, second;
  first = token.on_cancel([&] {
    ++ran;
    second.reset();
  });
  second = token.on_cancel([&] {
    ++ran;
    first.reset();
  });
  token.cancel();
  EXPECT_EQ(ran.load(), 1);
}

TEST(CancellationTokenTest, ACallbackMayDropItsOwnRegistration) {
  CancellationToken token;
  std::optional<CancellationToken::Registration> registration;
  bool ran = false;
  registration = token.on_cancel([&] {
    ran = true;
    registration.reset();
  });
  token.cancel();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(registration.has_value());
}

}  // namespace
}  // namespace verided::async
