// The GCRA limiter at chosen instants: its parameters, bursts, admission after the
// interval, and exact admission counts under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "nodes/http/gcra_limiter.hpp"

namespace verided::nodes::http_nodes {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(GcraLimiter, ParametersFromRateAndBurst) {
  struct Case {
    double rate;
    std::uint32_t burst;
    std::uint64_t interval_ns;
    std::uint32_t effective_burst;
  };
  const Case cases[] = {
      {0.5, 1, kSecond, 1},
      {1.0, 1, kSecond, 1},
      {0.0, 1, kSecond, 1},
      {-3.0, 1, kSecond, 1},
      {std::nan(""), 1, kSecond, 1},
      {1.01, 1, 500'000'000, 1},  // rounded up to 2 per second
      {3.0, 1, 333'333'333, 1},
      {2.2, 1, 333'333'333, 1},  // rounded up to 3 per second
      {10.0, 5, 100'000'000, 5},
      {1e12, 1, 0, 1},  // clamped to 2^32 - 1 per second: below a nanosecond
      {std::numeric_limits<double>::infinity(), 1, 0, 1},
      {1.0, 0, kSecond, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " burst " << c.burst);
    const GcraParams params = GcraParams::from_rate(c.rate, c.burst);
    EXPECT_EQ(params.interval_ns, c.interval_ns);
    EXPECT_EQ(params.burst, c.effective_burst);
    EXPECT_EQ(params.tolerance_ns(), c.interval_ns * (c.effective_burst - 1));
  }
}

TEST(GcraLimiter, BurstAdmitsThatManyInARowThenRefuses) {
  for (std::uint32_t burst : {0u, 1u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << "burst " << burst);
    GcraLimiter limiter(GcraParams::from_rate(10.0, burst));
    const std::uint32_t admits = burst == 0 ? 1 : burst;
    // Instant 0 too: a first check at the reference instant itself must not be taken
    // for "nothing admitted yet" afterwards.
    for (std::uint64_t t : {std::uint64_t{0}, 5 * kSecond}) {
      for (std::uint32_t i = 0; i < admits; ++i) EXPECT_TRUE(limiter.try_admit_at(t)) << "check " << i << " at " << t;
      EXPECT_FALSE(limiter.try_admit_at(t));
      EXPECT_FALSE(limiter.try_admit_at(t));
    }
  }
}

TEST(GcraLimiter, AdmitsAgainOnceTheIntervalHasPassed) {
  const GcraParams params = GcraParams::from_rate(4.0, 2);  // T = 250 ms, two at once
  const std::uint64_t t0 = 3 * kSecond;
  const std::uint64_t interval = params.interval_ns;
  GcraLimiter limiter(params);
  EXPECT_TRUE(limiter.is_idle_at(t0));
  ASSERT_TRUE(limiter.try_admit_at(t0));
  ASSERT_TRUE(limiter.try_admit_at(t0));
  EXPECT_FALSE(limiter.is_idle_at(t0));
  EXPECT_FALSE(limiter.try_admit_at(t0 + interval - 1));
  // One interval frees one slot, not the whole burst.
  EXPECT_TRUE(limiter.try_admit_at(t0 + interval));
  EXPECT_FALSE(limiter.try_admit_at(t0 + interval));
  // A long pause restores the burst, and the limiter then decides as a new one would.
  const std::uint64_t later = t0 + 10 * interval;
  EXPECT_TRUE(limiter.is_idle_at(later));
  EXPECT_TRUE(limiter.try_admit_at(later));
  EXPECT_TRUE(limiter.try_admit_at(later));
  EXPECT_FALSE(limiter.try_admit_at(later));
}

TEST(GcraLimiter, ConcurrentChecksAdmitExactlyTheBurst) {
  constexpr std::uint32_t kBurst = 4000;
  constexpr int kThreads = 8;
  constexpr int kChecksPerThread = 1000;
  GcraLimiter limiter(GcraParams::from_rate(1.0, kBurst));
  std::atomic<int> admitted{0};
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int n = 0; n < kChecksPerThread; ++n)
        if (limiter.try_admit_at(kSecond)) admitted.fetch_add(1, std::memory_order_relaxed);
    });
  }
  threads.clear();
  EXPECT_EQ(admitted.load(), static_cast<int>(kBurst));
}

}  // namespace
}  // namespace verided::nodes::http_nodes
