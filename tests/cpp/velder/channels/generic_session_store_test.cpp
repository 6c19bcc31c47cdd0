/*
 * Exercises the session store: creation, merging updates, expiry, leases and lock poisoning, with
 * time moved by hand. The fixture feeds the store a clock that the test controls, so expiry is
 * exact to the nanosecond and a clock failure can be triggered on demand. The lease tests rest on
 * one rule: a successful transition uses up its lease and returns a successor with the next
 * generation number.
 */
#include "velder/channels/generic_session_store.hpp"

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace verided::velder::channels {
namespace {

using namespace std::chrono_literals;
using Kind = GenericSessionError::Kind;
using core::json::Json;

// The counter and the failure flag sit behind shared pointers, so the clock handed to the store
// sees later changes made through this object, although the lambda holds its own copies of the
// pointers.
struct ManualMonotonic {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  MonotonicClock clock() const {
    return [n = ns, f = fail] {
      if (f->load()) throw std::runtime_error("clock broke");
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(n->load()));
    };
  }
  void advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

SessionData data(std::initializer_list<SessionData::Member> members) { return SessionData(members); }

struct StoreFixture : ::testing::Test {
  ManualMonotonic time;
  // Must stay below time: members are initialised in declaration order, and this initialiser calls
  // time.clock().
  GenericSessionStore store{60s, time.clock()};
};

TEST_F(StoreFixture, CreateGetAndMergeKeepOtherKeys) {
  auto id = *store.create(data({{"a", Json(1)}, {"b", Json(1)}}), std::nullopt);
  // The prefix takes 5 characters and 32 more follow without hyphens, which makes 37.
  EXPECT_EQ(id.size(), 37u);
  EXPECT_TRUE(id.starts_with("sess_"));
  EXPECT_EQ(id.find('-'), std::string::npos);
  ASSERT_TRUE(store.update(id, data({{"a", Json(2)}})));
  auto got = *store.get(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data({{"a", Json(2)}, {"b", Json(1)}}));
  EXPECT_EQ(store.get("sess_unknown")->has_value(), false);
}

TEST_F(StoreFixture, ExpiryIsStrictlyAfterTheTtlAndNothingRefreshesIt) {
  auto id = *store.create({}, 10s);
  time.advance(10s);
  EXPECT_TRUE(store.get(id)->has_value());  // exactly the TTL: still live
  ASSERT_TRUE(store.update(id, data({{"x", Json(true)}})));
  // The update at exactly 10s succeeded, yet one nanosecond later the session has expired, so a
  // write does not restart the TTL.
  time.advance(1ns);
  auto refused = store.update(id, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Expired);
  EXPECT_EQ(refused.error().message(), "session " + id + " has expired");
  // The expired entry was removed by the refusal.
  EXPECT_EQ(store.update(id, {}).error().message(), "session " + id + " not found");
}

TEST_F(StoreFixture, CountPurgeAndRawSize) {
  auto short_lived = *store.create({}, 1s);
  (void)*store.create({}, std::nullopt);
  time.advance(2s);
  // The raw size still includes the expired entry, so it reads 2; the purge removes that one and
  // count then sees the one left.
  EXPECT_EQ(store.raw_size(), 2u);
  EXPECT_EQ(*store.purge_expired(), 1u);
  EXPECT_EQ(*store.count(), 1u);
  EXPECT_FALSE(*store.remove(short_lived));  // purged already
  ASSERT_TRUE(store.clear());
  EXPECT_EQ(store.raw_size(), 0u);
}

TEST_F(StoreFixture, LeasesRotateAndEveryEarlierLeaseTurnsStale) {
  auto id = *store.create({}, std::nullopt);
  auto first = *store.acquire_lease(id);
  EXPECT_EQ(first.generation, 1u);
  auto held = store.acquire_lease(id);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind(), Kind::CustodyHeld);
  auto stolen = *store.steal_lease(id);
  EXPECT_EQ(stolen.generation, 2u);
  // The steal raised the generation from 1 to 2, so the first holder's write is refused and its
  // "lost" value must not reach the session.
  auto stale = store.transition(first, true, data({{"k", Json("lost")}}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "stale session lease for session " + id + ": lease generation 1 is no longer current");
  auto next = *store.transition(stolen, true, data({{"k", Json("won")}}));
  EXPECT_EQ(next.generation, 3u);
  EXPECT_EQ(**store.get(id), data({{"k", Json("won")}}));
  // A lease of another kind never matches, whatever its secret.
  EXPECT_EQ(store.transition(next, false, {}).error().kind(), Kind::StaleLease);
  EXPECT_EQ(store.steal_lease("sess_none").error().kind(), Kind::NotFound);
}

TEST_F(StoreFixture, ManyThreadsRacingOneLeaseGiveOneWinner) {
  auto id = *store.create({}, std::nullopt);
  auto lease = *store.acquire_lease(id);
  constexpr int kThreads = 16;
  // Holds the threads back until all 16 have arrived, so that their transitions really compete for
  // the same lease.
  std::barrier start(kThreads);
  std::atomic<int> won{0}, stale{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = store.transition(lease, true, data({{"winner", Json(i)}}));
      if (r)
        ++won;
      else if (r.error().kind() == Kind::StaleLease)
        ++stale;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  // The losers must fail with StaleLease; another kind of error would leave the two counters short
  // of 16.
  EXPECT_EQ(stale.load(), kThreads - 1);
}

TEST_F(StoreFixture, AFailureInsideTheLockPoisonsIt) {
  auto id = *store.create({}, std::nullopt);
  time.fail->store(true);
  // The exception leaves get while the store's lock is held and poisons it, so later calls fail
  // even after the clock works again.
  EXPECT_THROW((void)store.get(id), std::runtime_error);
  time.fail->store(false);
  auto refused = store.count();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "lock failed: poisoned lock: another task failed inside");
  EXPECT_EQ(store.create({}, std::nullopt).error().kind(), Kind::LockPoisoned);
  // One session was stored, yet the size reads 0: raw_size returns a plain number and has no way
  // to report the poisoned lock.
  EXPECT_EQ(store.raw_size(), 0u);
}

}  // namespace
}  // namespace verided::velder::channels
