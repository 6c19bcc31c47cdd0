/*
 * Tests sessions that can be read or changed only with the right id, lease and projection
 * together. Creating a session gives the id and a lease, binding gives a projection, and a
 * transition replaces both the lease and the projection. Time comes from a hand-driven clock, so
 * expiry is exact and needs no sleeping. The store also has a fixed capacity, which expired
 * sessions give back.
 */
#include "velder/channels/session_store.hpp"

#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

namespace verided::velder::channels {
namespace {

using namespace std::chrono_literals;
using SKind = SessionError::Kind;

// Copies of this clock share one counter, so advancing it moves the time for a store that was
// built from it.
struct ManualWallClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  core::WallClock wall() const {
    // Captures the counter's shared pointer by value, so the function stays valid even if the
    // clock object goes away.
    return [n = ns] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(n->load())); };
  }
  void advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

// A session that is already created and bound. `clock` must stay declared above `store`, because
// members are initialised in that order and the store's initialiser calls clock.wall().
struct LeasedSession {
  ManualWallClock clock;
  SessionStore store{std::chrono::seconds(60), clock.wall()};
  std::string id;
  SessionLease lease;
  AuthorityProjection projection;

  explicit LeasedSession(SessionRecord record = {{"principal", "alice"}}) {
    auto created = store.create_authority_session(std::move(record));
    id = created->first;
    lease = created->second;
    projection = *store.bind_authority_projection(id, lease, {{"view", "v1"}});
  }
};

TEST(AuthoritySession, CreateBindRead) {
  ManualWallClock clock;
  SessionStore store(60s, clock.wall());
  auto created = store.create_authority_session({{"principal", "alice"}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->first.size(), 36u);
  EXPECT_EQ(created->second.generation, 0u);
  const auto& [id, lease] = *created;
  // A valid lease is not enough to read: until a projection has been bound, the session refuses
  // with its own error kind.
  EXPECT_EQ(store.read_authority_session(id, lease, AuthorityProjection{}).error().kind(), SKind::ProjectionNotBound);
  auto first = *store.bind_authority_projection(id, lease, {{"v", "1"}});
  // Binding again replaces the earlier projection, so `first` is treated as forged from here on.
  auto second = *store.bind_authority_projection(id, lease, {{"v", "2"}});
  EXPECT_EQ(store.read_authority_session(id, lease, first).error().kind(), SKind::ForgedProjection);
  EXPECT_EQ(*store.read_authority_session(id, lease, second), (SessionRecord{{"principal", "alice"}}));
  EXPECT_EQ(store.read_authority_session("nope", lease, second).error(), SessionError::not_found("nope"));
}

TEST(AuthoritySession, ForgedPartsRefused) {
  LeasedSession f;
  AuthorityProjection copied = f.projection;
  // One flipped bit in the secret is enough to be refused.
  copied.secret[0] ^= 1;
  EXPECT_EQ(f.store.read_authority_session(f.id, f.lease, copied).error().kind(), SKind::ForgedProjection);
  SessionLease forged = f.lease;
  forged.secret[31] ^= 1;
  // A lease with a wrong secret is reported as stale, even though its generation, 0, is the
  // current one.
  EXPECT_EQ(f.store.read_authority_session(f.id, forged, f.projection).error(), SessionError::stale_lease(f.id, 0));
}

TEST(AuthoritySession, TransitionRotatesLeaseAndProjection) {
  LeasedSession f;
  auto next = f.store.transition_authority_session(f.id, f.lease, f.projection, {{"principal", "alice"}},
                                                   {{"principal", "bob"}}, {{"view", "v2"}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 1u);
  // The expected record is the current one here, so the old credentials are what fails. The old
  // projection is out of date too, but the lease is judged first.
  auto again = f.store.transition_authority_session(f.id, f.lease, f.projection, {{"principal", "bob"}}, {}, {});
  EXPECT_EQ(again.error().to_string(),
            "stale session lease for session " + f.id + ": lease generation 0 is no longer current");
  EXPECT_EQ(f.store.read_authority_session(f.id, next->lease, f.projection).error().kind(), SKind::ForgedProjection);
  EXPECT_EQ(*f.store.read_authority_session(f.id, next->lease, next->projection), (SessionRecord{{"principal", "bob"}}));

  // A wrong expectation changes nothing.
  auto mismatch = f.store.transition_authority_session(f.id, next->lease, next->projection, {{"principal", "eve"}},
                                                       {{"principal", "eve"}}, {});
  EXPECT_EQ(mismatch.error().kind(), SKind::RecordMismatch);
  // The lease and projection from before the failed attempt still work, so a mismatch does not
  // rotate them.
  EXPECT_EQ(*f.store.read_authority_session(f.id, next->lease, next->projection), (SessionRecord{{"principal", "bob"}}));
}

TEST(AuthoritySession, RacingTransitionsOneWins) {
  LeasedSession f;
  constexpr int kThreads = 8;
  std::atomic<int> won{0}, stale{0};
  // Releases the threads together, so that they compete for the same lease instead of running one
  // after another.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = f.store.transition_authority_session(f.id, f.lease, f.projection, {{"principal", "alice"}},
                                                    {{"principal", std::to_string(i)}}, {});
      // The winner moves the lease to the next generation, which leaves the others holding a stale
      // one. Any other error is counted in neither total and so fails the checks below.
      if (r) {
        ++won;
      } else if (r.error().kind() == SKind::StaleLease) {
        ++stale;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(stale.load(), kThreads - 1);
}

TEST(AuthoritySession, IdleExpiry) {
  LeasedSession f;
  f.clock.advance(60s);  // exactly the time-to-live: still live
  EXPECT_TRUE(f.store.read_authority_session(f.id, f.lease, f.projection));
  // This step alone is one nanosecond longer than the time-to-live, so the session is gone even if
  // the read above renewed it.
  f.clock.advance(60s + 1ns);
  EXPECT_EQ(f.store.read_authority_session(f.id, f.lease, f.projection).error().kind(), SKind::NotFound);
  // The expired session is also dropped from the count, not merely hidden from reads.
  EXPECT_EQ(f.store.authority_count(), 0u);
}

TEST(AuthoritySession, CapacityRefusalAndSweep) {
  ManualWallClock clock;
  SessionStore store(60s, clock.wall());
  // Fills the store to its limit. The clock stands still meanwhile, so none of these sessions can
  // expire and make room.
  for (std::size_t i = 0; i < kAuthorityCapacity; ++i) ASSERT_TRUE(store.create_authority_session({}));
  auto refused = store.create_authority_session({});
  EXPECT_EQ(refused.error().to_string(), "authority session store at capacity (4096); create refused");
  clock.advance(61s);
  // After 61 seconds all the earlier sessions are past their 60, and creating one sweeps them out,
  // leaving only the new one.
  EXPECT_TRUE(store.create_authority_session({}));
  EXPECT_EQ(store.authority_count(), 1u);
}

}  // namespace
}  // namespace verided::velder::channels
