// The caller-clearance guard's native state: enter and restore on one thread, nesting,
// collection with open entries, and a restore on another thread (value dead, no slot
// touched, one warning).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "support/event_capture.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/classification/clearance_guard.hpp"

namespace verided::vantor::classification {
namespace {

using DC = DataClassification;
namespace obs = observability;

constexpr const char kCrossThread[] = "vantor.classification.clearance_guard_cross_thread_drop";

// A context token that counts its resets.
struct CountingToken final : ContextToken {
  explicit CountingToken(std::shared_ptr<int> resets) : resets(std::move(resets)) {}
  void reset() override { ++*resets; }
  std::shared_ptr<int> resets;
};

struct Installed {
  std::shared_ptr<int> resets = std::make_shared<int>(0);
  LivenessFlag alive = std::make_shared<std::atomic<bool>>(true);
  InstalledClearance handle() { return {std::make_unique<CountingToken>(resets), alive}; }
};

// Every test starts and ends with an empty unverified slot on its thread.
class ClearanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { async::replace_caller_clearance(std::nullopt); }
  void TearDown() override { async::replace_caller_clearance(std::nullopt); }
};

TEST_F(ClearanceGuardTest, EnterWritesTheSlotAndRestoreUndoesIt) {
  async::replace_caller_clearance(std::uint8_t{1});
  Installed value;
  CallerClearanceGuard guard(DC::PII);
  guard.enter(value.handle());
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{3});
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::verified(3));
  EXPECT_TRUE(guard.restore_one());
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{1});
  EXPECT_FALSE(value.alive->load());
  EXPECT_EQ(*value.resets, 1);
  // A second exit finds no entry and changes nothing.
  EXPECT_FALSE(guard.restore_one());
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{1});
  EXPECT_EQ(*value.resets, 1);
}

TEST_F(ClearanceGuardTest, NestedEntriesRestoreNewestFirst) {
  Installed outer, inner, other;
  CallerClearanceGuard pii(DC::PII);
  CallerClearanceGuard pub(DC::Public);
  pii.enter(outer.handle());
  pii.enter(inner.handle());  // the same guard entered again
  pub.enter(other.handle());  // and another one inside it
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::verified(0));
  EXPECT_TRUE(pub.restore_one());
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::verified(3));
  EXPECT_TRUE(pii.restore_one());
  EXPECT_FALSE(inner.alive->load());
  EXPECT_TRUE(outer.alive->load());
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{3});
  EXPECT_TRUE(pii.restore_one());
  EXPECT_EQ(async::current_caller_clearance(), std::nullopt);
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::absent());
}

// An entry whose context installation failed has no token: the slot is restored all the same.
TEST_F(ClearanceGuardTest, EntryWithoutAnInstalledValueStillRestoresTheSlot) {
  CallerClearanceGuard guard(DC::GDPR);
  guard.enter(std::nullopt);
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{4});
  EXPECT_TRUE(guard.restore_one());
  EXPECT_EQ(async::current_caller_clearance(), std::nullopt);
}

TEST_F(ClearanceGuardTest, CollectedOnItsThreadRestoresEveryEntry) {
  async::replace_caller_clearance(std::uint8_t{2});
  Installed first, second;
  {
    CallerClearanceGuard guard(DC::HighlyConfidential);
    guard.enter(first.handle());
    guard.enter(second.handle());
  }
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{2});
  EXPECT_FALSE(first.alive->load());
  EXPECT_FALSE(second.alive->load());
  EXPECT_EQ(*first.resets + *second.resets, 2);
}

// Restored on another thread: the value is dead at once, neither thread's slot is written,
// the token is released without a reset, and one warning says what was left.
TEST_F(ClearanceGuardTest, RestoreOnAnotherThreadMarksTheValueDeadAndWarns) {
  verided::testing::DiagCapture capture(obs::Level::Warn);
  async::replace_caller_clearance(std::uint8_t{1});
  Installed value;
  auto guard = std::make_unique<CallerClearanceGuard>(DC::PII);
  guard->enter(value.handle());

  async::CallerClearance other_slot_after;
  bool restored = true;
  std::thread other([&] {
    async::replace_caller_clearance(std::uint8_t{5});
    restored = guard->restore_one();
    other_slot_after = async::current_caller_clearance();
    async::replace_caller_clearance(std::nullopt);
  });
  other.join();
  EXPECT_FALSE(restored);
  EXPECT_FALSE(value.alive->load());
  EXPECT_EQ(*value.resets, 0);
  EXPECT_EQ(other_slot_after, async::CallerClearance{5});
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{3});  // left as the guard wrote it
  EXPECT_EQ(guard->depth(), 0u);

  auto events = capture.events_for(kCrossThread);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Warn);
  EXPECT_EQ(events[0].message.rfind("caller-clearance guard was collected on a different thread than the one "
                                    "that entered it. The value has been marked DEAD",
                                    0),
            0u);
  ASSERT_NE(events[0].field("entered_clearance"), nullptr);
  EXPECT_EQ(*events[0].field("entered_clearance"), "PII");
  ASSERT_NE(events[0].field("restore_to"), nullptr);
  EXPECT_EQ(*events[0].field("restore_to"), "Some(Internal)");
}

// Collected on another thread with several open entries: the walk stops after the first
// foreign entry; nothing touches either thread's slot.
TEST_F(ClearanceGuardTest, CollectedOnAnotherThreadLeavesBothSlots) {
  verided::testing::DiagCapture capture(obs::Level::Warn);
  Installed first, second;
  auto guard = std::make_unique<CallerClearanceGuard>(DC::Sensitive);
  guard->enter(first.handle());
  guard->enter(second.handle());
  std::thread([&] { guard.reset(); }).join();
  EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{2});
  EXPECT_FALSE(second.alive->load());
  EXPECT_EQ(*first.resets + *second.resets, 0);
  auto events = capture.events_for(kCrossThread);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("restore_to"), "Some(Sensitive)");
}

TEST(ThreadIdentity, IsStablePerThreadAndUniqueAcrossThreads) {
  const auto mine = current_thread_identity();
  EXPECT_EQ(current_thread_identity(), mine);
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = current_thread_identity(); });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> distinct(seen.begin(), seen.end());
  distinct.insert(mine);
  EXPECT_EQ(distinct.size(), seen.size() + 1);
}

}  // namespace
}  // namespace verided::vantor::classification
