// The nonce tracker, challenges and the rate-limit tally, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vrix/nonce_tracker.hpp"
#include "vrix/rate_limit.hpp"

namespace v = verided::vrix;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct ManualClock {
  // Shared ownership lets clocks already handed to a tracker follow later calls to advance().
  std::shared_ptr<std::atomic<std::int64_t>> nanos = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000'000'000);
  verided::core::WallClock clock() const {
    auto n = nanos;
    // The implicit conversion compiles only where system_clock counts in nanoseconds or finer.
    return [n] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(n->load())); };
  }
  void advance(std::chrono::nanoseconds d) const { nanos->fetch_add(d.count()); }
};

// Spreads the low 24 bits over the first three bytes, lowest first, so values below 2^24 give
// distinct nonces: 100000 (0x0186A0) becomes A0, 86, 01 and then zeros.
v::Nonce nonce_of(std::uint32_t i) {
  v::Nonce n{};
  n[0] = static_cast<std::uint8_t>(i);
  n[1] = static_cast<std::uint8_t>(i >> 8);
  n[2] = static_cast<std::uint8_t>(i >> 16);
  return n;
}

std::string guard_outcome(const verided::Result<void, v::VrixError>& r) { return r ? "ok" : r.error().message(); }

}  // namespace

TEST(NonceTracker, RefusesAReplayUntilPruned) {
  ManualClock clock;
  v::NonceTracker tracker(0, clock.clock());
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(1))), "ok");
  // The refused replay counts as the second call, which is why the loop below starts at 3 to keep
  // number and call in step.
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(1))), "nonce replay detected");
  // Calls 3..99 fill in; the hundredth call prunes everything (maximum age 0) first.
  for (std::uint32_t i = 3; i <= 99; ++i) ASSERT_EQ(guard_outcome(tracker.check_and_record(nonce_of(i))), "ok");
  // Nonce 1 plus the 97 nonces from 3 to 99; the replay added no entry.
  EXPECT_EQ(tracker.len(), 98u);
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(1))), "ok");
  // The prune ran before the lookup, so nonce 1 passed as new and is the only entry left.
  EXPECT_EQ(tracker.len(), 1u);
}

TEST(NonceTracker, CleanupForgetsOnlyAgedNonces) {
  ManualClock clock;
  v::NonceTracker tracker(60, clock.clock());
  ASSERT_EQ(guard_outcome(tracker.check_and_record(nonce_of(1))), "ok");
  clock.advance(30s);
  ASSERT_EQ(guard_outcome(tracker.check_and_record(nonce_of(2))), "ok");
  clock.advance(30s);
  // Nonce 1 is now exactly 60 s old and is dropped, so an age equal to the maximum already counts
  // as expired. Nonce 2 is 30 s old and stays.
  tracker.cleanup();
  EXPECT_EQ(tracker.len(), 1u);
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(1))), "ok");
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(2))), "nonce replay detected");
}

TEST(NonceTracker, FullTrackerDropsExpiredEntriesBeforeRefusing) {
  ManualClock clock;
  // The third argument lowers the capacity to 10, so the full map can be reached with a few calls.
  v::NonceTracker tracker(60, clock.clock(), 10);
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_EQ(guard_outcome(tracker.check_and_record(nonce_of(i))), "ok");
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(50))),
            "store error: nonce tracker at maximum capacity (10)");
  // A known nonce is reported as a replay even when the map is full, so the replay check comes
  // before the capacity check.
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(3))), "nonce replay detected");
  clock.advance(30s);
  // At 30 s no entry has expired, so there is still nothing to drop and the call is refused again.
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(50))),
            "store error: nonce tracker at maximum capacity (10)");
  clock.advance(30s);
  // Every entry is now 60 s old: the full map makes room instead of refusing.
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(50))), "ok");
  // The ten aged entries went together, leaving just nonce 50.
  EXPECT_EQ(tracker.len(), 1u);
}

TEST(NonceTracker, TheRealCapacityAndConcurrentReplays) {
  v::NonceTracker tracker(600);
  for (std::uint32_t i = 0; i < v::NonceTracker::kCapacity; ++i) {
    ASSERT_TRUE(tracker.check_and_record(nonce_of(i)).has_value());
  }
  // The loop used 0 to kCapacity - 1, so kCapacity itself is a nonce not seen before and fails on
  // capacity, not as a replay.
  EXPECT_EQ(guard_outcome(tracker.check_and_record(nonce_of(v::NonceTracker::kCapacity))),
            "store error: nonce tracker at maximum capacity (100000)");

  // Four threads offer the same 500 nonces, 2000 calls in all. Exactly 500 may pass, which holds
  // only if looking up and recording a nonce is one indivisible step.
  v::NonceTracker shared(600);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t i = 0; i < 500; ++i) {
        if (shared.check_and_record(nonce_of(i))) accepted.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 500);
}

TEST(NonceTracker, HexNoncesAreCheckedFirst) {
  EXPECT_EQ(v::nonce_from_hex("zz").error(), "invalid hex: Invalid character 'z' at position 0");
  // An odd digit count is its own error, distinct from a bad character and from a wrong byte
  // length.
  EXPECT_EQ(v::nonce_from_hex("abc").error(), "invalid hex: Odd number of digits");
  // 62 digits are valid hex but decode to 31 bytes, so it is the length test that refuses them.
  EXPECT_EQ(v::nonce_from_hex(std::string(62, 'a')).error(), "nonce must be 32 bytes, got 31");
  auto n = v::nonce_from_hex(std::string(64, 'F'));
  ASSERT_TRUE(n.has_value());
  // Upper-case digits are accepted too, and the last index shows that all 32 bytes were filled.
  EXPECT_EQ((*n)[31], 0xff);
}

TEST(Challenge, FreshNonceAndTime) {
  ManualClock clock;
  auto a = v::create_challenge("verifier-1", clock.clock());
  auto b = v::create_challenge("verifier-1", clock.clock());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->verifier_id, "verifier-1");
  // The clock stands still between the two calls, so the difference cannot come from the time.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_EQ(a->created_at.time_since_epoch().count(), clock.nanos->load());
}

TEST(RateLimitTally, SlidingWindowsCountAndRecordTogether) {
  ManualClock clock;
  // A rule reads operation, maximum count, window in seconds. With false as the second argument an
  // exceeded rule gives a denial; the next test passes true and gets a hold instead.
  v::RateLimitTally tally({{"send", 3, 60}}, false, clock.clock());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tally.check_and_record("send").is_allowed());
  auto fourth = tally.check_and_record("send");
  // The count in the message is what was recorded before this call: three calls already meet the
  // maximum of 3, so the fourth is not added.
  EXPECT_EQ(fourth, v::EvaluationVerdict::denied(
                        "temporal",
                        "rate limit exceeded for operation 'send': 3 invocations in the last 60 seconds meets or "
                        "exceeds max_count 3"));
  clock.advance(60s);
  // Exactly 60 s old still counts; a nanosecond more does not.
  EXPECT_FALSE(tally.check_and_record("send").is_allowed());
  clock.advance(1ns);
  EXPECT_TRUE(tally.check_and_record("send").is_allowed());
  // An operation without a rule is allowed without limit checks.
  EXPECT_TRUE(tally.check_and_record("other").is_allowed());
  EXPECT_FALSE(tally.has_rules_for("other"));
}

TEST(RateLimitTally, AnExceededRuleRecordsNothingForTheOthers) {
  ManualClock clock;
  v::RateLimitTally tally({{"send", 2, 60}, {"send", 3, 3600}}, true, clock.clock());
  EXPECT_TRUE(tally.check_and_record("send").is_allowed());
  EXPECT_TRUE(tally.check_and_record("send").is_allowed());
  // The minute rule is full at 2 of 2, while the hour rule stands at 2 of 3. If this held call
  // were recorded for the hour rule, that rule would already be full and the call after the 61 s
  // step would fail.
  auto held = tally.check_and_record("send");
  EXPECT_EQ(held.kind, v::EvaluationVerdict::Kind::Held);
  EXPECT_NE(held.reason.find("2 invocations in the last 60 seconds"), std::string::npos);
  clock.advance(61s);
  // The hour rule saw only the two allowed calls: one more fits, then it is full.
  EXPECT_TRUE(tally.check_and_record("send").is_allowed());
  // The minute window holds only one call now, so this refusal comes from the hour rule at 3 of 3.
  auto hour = tally.check_and_record("send");
  EXPECT_EQ(hour.reason,
            "rate limit exceeded for operation 'send': 3 invocations in the last 3600 seconds meets or exceeds "
            "max_count 3");
  // A window longer than the clock reaches counts everything.
  v::RateLimitTally endless({{"x", 1, UINT64_MAX}}, false, clock.clock());
  // Taking so long a window away from the current time would underflow, so the tally has to cope
  // with a window start that cannot be represented.
  EXPECT_TRUE(endless.check_and_record("x").is_allowed());
  EXPECT_FALSE(endless.check_and_record("x").is_allowed());
}

TEST(RateLimitTally, ConcurrentCallersNeverExceedTheLimit) {
  v::RateLimitTally tally({{"op", 100, 3600}}, false);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (tally.check_and_record("op").is_allowed()) allowed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 400 attempts compete for 100 places, and the hour window is far longer than the test, so no
  // place frees up. A gap between counting and recording would let more than 100 through.
  EXPECT_EQ(allowed.load(), 100);
}
