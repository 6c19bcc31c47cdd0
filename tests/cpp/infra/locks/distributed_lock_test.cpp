#include "infra/locks/distributed_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/lease_secs.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"
#include "support/watched_lock.hpp"
#include "core/uuid.hpp"

namespace verided::infra {
namespace {

using namespace std::chrono;
using async::testing::run_task;

LeaseDuration ms(std::int64_t n) { return LeaseDuration::from(milliseconds(n)); }
using testing::secs;

TEST(LeaseDurationTest, MillisecondsAndMessages) {
  EXPECT_EQ((LeaseDuration{0, 1'999'900}).as_millis_capped(), 1);
  EXPECT_EQ((LeaseDuration{5, 250'000'000}).as_millis_capped(), 5250);
  EXPECT_EQ((LeaseDuration{UINT64_MAX, 999'999'999}).as_millis_capped(), INT64_MAX);
  EXPECT_EQ((LeaseDuration{9'223'372'036'854'775ULL, 808'000'000}).as_millis_capped(), INT64_MAX);
  EXPECT_EQ((LeaseDuration{9'223'372'036'854'775ULL, 807'999'999}).as_millis_capped(), INT64_MAX);
  EXPECT_EQ((LeaseDuration{9'223'372'036'854'775ULL, 806'999'999}).as_millis_capped(), INT64_MAX - 1);

  struct Case {
    LeaseDuration wait;
    const char* text;
  };
  for (const Case& c : {Case{{0, 0}, "0ns"}, Case{{5, 0}, "5s"}, Case{{1, 500'000'000}, "1.5s"}, Case{{0, 250'000'000}, "250ms"}}) {
    EXPECT_EQ(LockError::acquire_timed_out("job:nightly", c.wait).message(),
              std::string("lock acquire timed out for key 'job:nightly' after ") + c.text);
  }
  EXPECT_EQ(LockError::stale_lease("k", 42).message(), "lease for key 'k' is stale (fence 42 no longer current)");
  EXPECT_EQ(LockError::backend_unsupported("SqlxDistributedLock supports PostgreSQL only in v1").message(),
            "distributed-lock backend unsupported: SqlxDistributedLock supports PostgreSQL only in v1");
  EXPECT_EQ(LockError::invariant_violated("mutex poisoned").message(),
            "distributed lock invariant violated: mutex poisoned");
  EXPECT_EQ(LockError::schema_migration("x").message(), "schema migration failed: x");
}

TEST(InMemoryDistributedLockTest, FencesAndContention) {
  InMemoryDistributedLock lock;
  auto a = run_task(lock.try_acquire("job:a", secs(30))).value();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fence, 1);
  EXPECT_EQ(a->key, "job:a");
  auto holder = core::Uuid::parse(a->holder);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->version(), 4);
  EXPECT_EQ(holder->to_string(), a->holder);

  // Held: nothing, no error, and no fence used.
  EXPECT_EQ(run_task(lock.try_acquire("job:a", secs(30))).value(), std::nullopt);
  auto b = run_task(lock.try_acquire("", secs(30))).value();  // an empty key is an ordinary key
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fence, 2);

  ASSERT_TRUE(run_task(lock.release(*a)));
  EXPECT_EQ(run_task(lock.release(*a)).error().message(), "lease for key 'job:a' is stale (fence 1 no longer current)");
  auto c = run_task(lock.try_acquire("job:a", secs(30))).value();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fence, 3);
  EXPECT_NE(c->holder, a->holder);

  // Right key and fence, other holder: stale.
  Lease forged = *c;
  forged.holder = core::Uuid::new_v4().to_string();
  EXPECT_EQ(run_task(lock.extend(forged, secs(1))).error().kind(), LockError::Kind::StaleLease);
  EXPECT_EQ(run_task(lock.release(forged)).error().kind(), LockError::Kind::StaleLease);
  EXPECT_EQ(run_task(lock.extend(*c, secs(1))).value(), *c);
  EXPECT_TRUE(run_task(lock.ensure_schema()));
}

TEST(InMemoryDistributedLockTest, ExpiryTakeoverAndExtend) {
  verided::testing::ManualClock clock;
  InMemoryDistributedLock lock(clock.monotonic());

  // A zero ttl leaves the key expired at once.
  auto first = run_task(lock.try_acquire("k", ms(0))).value();
  auto second = run_task(lock.try_acquire("k", secs(10))).value();
  ASSERT_TRUE(first && second);
  EXPECT_GT(second->fence, first->fence);
  EXPECT_EQ(run_task(lock.release(*first)).error().message(), "lease for key 'k' is stale (fence 1 no longer current)");
  EXPECT_EQ(run_task(lock.extend(*first, secs(10))).error().message(),
            "lease for key 'k' is stale (fence 1 no longer current)");

  // Expiry equal to now counts as expired; one nanosecond before, still held.
  clock.advance(seconds(10) - nanoseconds(1));
  EXPECT_EQ(run_task(lock.try_acquire("k", secs(10))).value(), std::nullopt);
  // Extend after expiry but before a takeover renews, keeping the fence; the new expiry is
  // now + ttl, not the old expiry + ttl.
  clock.advance(seconds(5));
  EXPECT_EQ(run_task(lock.extend(*second, secs(10))).value(), *second);
  clock.advance(seconds(10) - nanoseconds(1));
  EXPECT_EQ(run_task(lock.try_acquire("k", secs(10))).value(), std::nullopt);
  clock.advance(nanoseconds(1));
  auto third = run_task(lock.try_acquire("k", LeaseDuration{UINT64_MAX, 0})).value();  // clamped, not overflowed
  ASSERT_TRUE(third);
  EXPECT_EQ(third->fence, 3);
  EXPECT_EQ(run_task(lock.extend(*second, secs(1))).error().kind(), LockError::Kind::StaleLease);
  clock.advance(hours(24 * 365 * 100));
  EXPECT_EQ(run_task(lock.try_acquire("k", secs(1))).value(), std::nullopt);
}

TEST(InMemoryDistributedLockTest, AcquireWaitsAndTimesOut) {
  auto lock = std::make_shared<InMemoryDistributedLock>();
  auto held = run_task(lock->try_acquire("k", secs(60))).value();
  ASSERT_TRUE(held);

  const auto t0 = steady_clock::now();
  verided::testing::WatchedLock counted(lock);
  auto zero = run_task(counted.acquire("k", secs(1), {0, 0}));
  EXPECT_EQ(counted.refusals(), std::vector<std::string>{"k"});  // one attempt, no poll
  EXPECT_EQ(zero.error().message(), "lock acquire timed out for key 'k' after 0ns");

  auto timed = run_task(lock->acquire("k", secs(1), ms(120)));
  EXPECT_GE(steady_clock::now() - t0, milliseconds(120));
  EXPECT_EQ(timed.error().message(), "lock acquire timed out for key 'k' after 120ms");

  // Released by another thread while the waiter polls: the waiter gets the key.
  verided::testing::WatchedLock watched(lock);
  std::thread releaser([&] {
    EXPECT_TRUE(watched.wait_until_refused("k"));
    EXPECT_TRUE(run_task(lock->release(*held)));
  });
  auto got = run_task(watched.acquire("k", secs(1), secs(5)));
  releaser.join();
  ASSERT_TRUE(got);
  EXPECT_GT(got->fence, held->fence);
}

TEST(InMemoryDistributedLockTest, ThreadsNeverHoldTheKeyTogether) {
  auto lock = std::make_shared<InMemoryDistributedLock>();
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::mutex mu;
  std::vector<std::int64_t> fences;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto lease = run_task(lock->acquire("shared", secs(30), secs(30)));
        ASSERT_TRUE(lease);
        if (inside.fetch_add(1) != 0) overlap = true;
        {
          std::lock_guard g(mu);
          fences.push_back(lease->fence);
        }
        inside.fetch_sub(1);
        ASSERT_TRUE(run_task(lock->release(*lease)));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  // Fences are consecutive across acquisitions and issued in the order they took effect.
  ASSERT_EQ(fences.size(), 200u);
  EXPECT_EQ(std::set<std::int64_t>(fences.begin(), fences.end()).size(), 200u);
  EXPECT_TRUE(std::is_sorted(fences.begin(), fences.end()));
  EXPECT_EQ(fences.back(), 200);
}

}  // namespace
}  // namespace verided::infra
