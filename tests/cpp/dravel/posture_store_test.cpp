/*
 * Checks the in-memory posture store: which ranks it records, what it answers about the past, and
 * when it refuses. The tests drive one fixture whose two clocks are ordinary fields: the store
 * reads the first to date its entries and the second to decide whether a raise after a recovery
 * may go ahead. A test therefore sets the time before the call that should see it. Results carry
 * either a value or a typed error, and refusals are followed by a look at history or evidence to
 * prove that nothing was kept.
 */
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "dravel/posture_store.hpp"

namespace verided::dravel::posture_store_test {
namespace {

using Kind = PostureStoreError::Kind;
using namespace std::chrono_literals;

core::UtcNanos at(std::int64_t seconds) { return core::UtcNanos(std::chrono::seconds(seconds)); }

// A trust clock that vouches for whatever instant the test sets; none when unset.
struct FixedTrustedTime final : TrustedTimeVerifier {
  std::optional<core::UtcNanos> instant;
  // The token is ignored and the field is read on each call, so a test can move trusted time
  // between two calls on one store.
  std::optional<core::UtcNanos> verify(const vrix::TrustClockToken&) override { return instant; }
};

// The store's clock captures this, so a fixture must stay where it was built: a copy's store would
// go on reading the first fixture's now. The store is declared after now and trusted because its
// initialiser uses them.
struct StoreFixture {
  core::UtcNanos now = at(1772353000);  // 2026-03-01
  std::shared_ptr<FixedTrustedTime> trusted = std::make_shared<FixedTrustedTime>();
  InMemoryPostureStore store{trusted, [this] { return now; }};
  const vrix::TrustClockToken token{};

  PostureEvidence evidence(std::string tenant = "t", std::string agent = "a") {
    return PostureEvidence::create(std::move(tenant), std::move(agent), "test", EvidenceKind{}, core::json::Json());
  }
  // Also used for moves down and for repeated ranks. Passing a token is not enough after a
  // recovery: the trusted clock must still vouch for it.
  PostureStoreResult<void> raise(PostureRank to, bool with_token = true) {
    return store.record_posture("t", "a", to, evidence(), with_token ? std::optional(token) : std::nullopt);
  }
  // The default receipt id stays the same, so calling this twice replays one recovery instead of
  // making a second.
  PostureStoreResult<void> recover(PostureRank to, core::UtcNanos recovered_at, std::string receipt = "r1") {
    return store.record_recovery("t", "a", to, RestoreReceipt{std::move(receipt), "ops", "sig"}, recovered_at,
                                 evidence());
  }
};

TEST(PostureStore, EveryOperationRefusesEmptyIdentifiersFirst) {
  StoreFixture f;
  // Each lambda reduces its result to an optional error so that one loop can treat the nine
  // operations alike. Some carry a second fault on purpose, such as the reversed history window or
  // the evidence of another tenant, and the identifier error must win over it.
  const std::vector<std::function<std::optional<PostureStoreError>(std::string_view, std::string_view)>> ops = {
      [&](auto t, auto a) { auto r = f.store.record_posture(t, a, 2, f.evidence(std::string(t)), std::nullopt); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.posture_at(t, a, f.now); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.current_posture(t, a); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.history(t, a, at(2), at(1), 10); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.append_evidence(f.evidence(std::string(t), std::string(a))); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.record_recovery(t, a, 2, {}, f.now, f.evidence("other")); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.latest_recovery(t, a); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.check_upgrade(t, a, 5, std::nullopt); return r ? std::nullopt : std::optional(r.error()); },
      [&](auto t, auto a) { auto r = f.store.posture(t, a); return r ? std::nullopt : std::optional(r.error()); },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    auto both = ops[i]("", "");
    ASSERT_TRUE(both) << i;
    EXPECT_EQ(both->to_string(), "tenant_id must not be empty") << i;
    auto agent = ops[i]("t", "");
    ASSERT_TRUE(agent) << i;
    EXPECT_EQ(agent->to_string(), "agent_id must not be empty") << i;
  }
  // The calls made for tenant t with an empty agent were refused, so their evidence must not have
  // been stored either.
  EXPECT_TRUE(f.store.evidence_of("t").empty());
}

TEST(PostureStore, HistoryWindowsAndPointLookups) {
  StoreFixture f;
  EXPECT_EQ(*f.store.posture_at("t", "a", f.now), 0);
  f.now = at(100);
  ASSERT_TRUE(f.raise(2).has_value());
  f.now = at(200);
  ASSERT_TRUE(f.raise(4).has_value());
  ASSERT_TRUE(f.raise(3).has_value());
  // A lookup takes the last entry at or before the instant. With 2 recorded at 100, then 4 and 3
  // at 200, instant 99 gives the default 0 and 150 gives 2.
  EXPECT_EQ(*f.store.posture_at("t", "a", at(99)), 0);
  EXPECT_EQ(*f.store.posture_at("t", "a", at(150)), 2);
  EXPECT_EQ(*f.store.posture_at("t", "a", at(200)), 3);  // the newest of two entries at one instant
  EXPECT_EQ(*f.store.current_posture("t", "a"), 3);
  // Both ends of the window are inclusive, so from 200 to 200 finds two entries, in the order they
  // were recorded.
  auto same_instant = f.store.history("t", "a", at(200), at(200), 10);
  ASSERT_EQ(same_instant->size(), 2u);
  EXPECT_EQ((*same_instant)[0].posture, 4);
  EXPECT_TRUE(f.store.history("t", "a", at(0), at(300), 0)->empty());
  EXPECT_TRUE(f.store.history("t", "nobody", at(0), at(300), 10)->empty());
  auto reversed = f.store.history("t", "a", at(2), at(1), 10);
  ASSERT_FALSE(reversed.has_value());
  EXPECT_EQ(reversed.error().to_string(), "history time-window unbounded \u2014 both `from` and `to` are required");
  EXPECT_EQ(f.store.evidence_of("t").size(), 3u);

  // With the three entries above this makes 10005 in the window, and asking for 20000 still
  // returns no more than the limit.
  for (int i = 0; i < 10002; ++i) ASSERT_TRUE(f.raise(1).has_value());
  EXPECT_EQ(f.store.history("t", "a", at(0), at(300), 20000)->size(), kPostureHistoryLimit);
}

TEST(PostureStore, CoolingOffAfterARecovery) {
  StoreFixture f;
  // Never recovered: any raise, no token needed.
  ASSERT_TRUE(f.raise(5, false).has_value());
  ASSERT_TRUE(f.raise(2, false).has_value());

  const core::UtcNanos recovered = at(1772353000) - 3600s;
  ASSERT_TRUE(f.recover(2, recovered).has_value());
  EXPECT_EQ(*f.store.latest_recovery("t", "a"), recovered);
  EXPECT_TRUE(f.raise(1, false).has_value());  // lowering needs no trusted time

  auto no_token = f.store.check_upgrade("t", "a", 3, std::nullopt);
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error().kind(), Kind::TrustedTimeUnavailable);
  EXPECT_EQ(no_token.error().to_string(),
            "posture upgrade refused: attested time unavailable for a known-recovered principal (cooling-off holds, "
            "fail-closed)");
  f.trusted->instant.reset();  // the clock cannot vouch for the token
  EXPECT_EQ(f.raise(3).error().kind(), Kind::TrustedTimeUnavailable);
  InMemoryPostureStore clockless;  // as a trust project builds it
  ASSERT_TRUE(clockless.record_recovery("t", "a", 2, {}, recovered, f.evidence()).has_value());
  EXPECT_EQ(clockless.check_upgrade("t", "a", 3, f.token).error().kind(), Kind::TrustedTimeUnavailable);

  // The hold lasts 604800 seconds, seven days: 2026-03-01 07:16:40 becomes 2026-03-08 07:16:40.
  // The end itself is still refused, and one nanosecond later passes.
  const core::UtcNanos until = recovered + 604800s;
  // Only trusted time moves here. The store's own clock stays on 1 March, so it cannot be what
  // ends the hold.
  f.trusted->instant = until;
  const std::size_t before = f.store.history("t", "a", at(0), f.now, 100)->size();
  auto boundary = f.raise(3);
  ASSERT_FALSE(boundary.has_value());
  EXPECT_EQ(boundary.error().kind(), Kind::CoolingOffActive);
  EXPECT_EQ(boundary.error().until(), until);
  EXPECT_EQ(boundary.error().to_string(),
            "posture upgrade refused: post-recovery cooling-off active until 2026-03-08 07:16:40 UTC (recovered_at "
            "2026-03-01 07:16:40 UTC)");
  EXPECT_EQ(f.store.history("t", "a", at(0), f.now, 100)->size(), before);  // refusals leave no entry
  f.trusted->instant = until + 1ns;
  EXPECT_TRUE(f.store.check_upgrade("t", "a", 3, f.token).has_value());
  EXPECT_TRUE(f.raise(3).has_value());

  // Fractions of a second are printed when present; whole seconds above have none.
  const PostureStoreError fractional = PostureStoreError::cooling_off(until + 250ms, recovered);
  EXPECT_NE(fractional.to_string().find("until 2026-03-08 07:16:40.250 UTC"), std::string::npos);
}

TEST(PostureStore, RecoveriesAreIdempotentAndNeverRaise) {
  struct Case {
    std::optional<PostureRank> before;
    PostureRank requested;
    PostureRank recorded;
  };
  // A recovery records the lower of the current and the requested rank: 4 and 5 give 4, 4 and 1
  // give 1. With no entry yet the ceiling is 3, not the 0 that a lookup would report, so a request
  // for 5 gives 3.
  for (const Case& c : std::vector<Case>{{std::nullopt, 5, 3}, {std::nullopt, 2, 2}, {4, 5, 4}, {4, 1, 1}}) {
    StoreFixture f;
    if (c.before) ASSERT_TRUE(f.raise(*c.before).has_value());
    ASSERT_TRUE(f.recover(c.requested, f.now).has_value());
    ASSERT_TRUE(f.recover(c.requested, f.now + 5s).has_value());  // same receipt: nothing new
    EXPECT_EQ(*f.store.current_posture("t", "a"), c.recorded) << int(c.requested);
    // The replay five seconds later succeeds but must not move the recovery time, which would
    // extend the hold.
    EXPECT_EQ(*f.store.latest_recovery("t", "a"), f.now);
    EXPECT_EQ(f.store.history("t", "a", at(0), f.now, 100)->size(), c.before ? 2u : 1u);
  }
}

TEST(PostureStore, EvidenceMustBelongToTheCallsTenant) {
  StoreFixture f;
  auto foreign = f.store.record_posture("t", "a", 2, f.evidence("other", "a"), std::nullopt);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().to_string(), "evidence tenant_id does not match call tenant_id");
  EXPECT_EQ(f.store.record_recovery("t", "a", 2, {}, f.now, f.evidence("other", "a")).error().kind(),
            Kind::EvidenceTenantMismatch);
  // Only the tenant is compared; evidence naming another agent of the same tenant is accepted.
  EXPECT_TRUE(f.store.record_posture("t", "a", 2, f.evidence("t", "someone-else"), std::nullopt).has_value());
  // The lookup itself succeeds and holds an empty optional, because the refused recovery left no
  // trace.
  EXPECT_FALSE(f.store.latest_recovery("t", "a")->has_value());
  EXPECT_EQ(f.store.evidence_of("t").size(), 1u);
}

}  // namespace
}  // namespace verided::dravel::posture_store_test
