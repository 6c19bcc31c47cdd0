// The bypass manager (attributed approvals and rejections, timed-out holds dropped, every
// refusal leaving the lists as they were) and the vacancy manager (new orphans reported
// once, events only when recorded).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pellix/agents/governance/bypass.hpp"
#include "pellix/agents/governance/vacancy.hpp"
#include "vrix/identifier.hpp"

namespace verided::pellix::agents::governance {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

// Field order matters, because the expected values are written positionally as pending, approved,
// rejected. The defaulted equality lets one assertion compare the three sizes together.
struct BypassCounts {
  std::size_t pending, approved, rejected;
  friend bool operator==(const BypassCounts&, const BypassCounts&) = default;
};
// The sizes come from three separate calls, so the result is a consistent snapshot only while no
// other thread changes the manager.
BypassCounts bypass_counts_of(const BypassManager& m) {
  return {m.pending_count(), m.approved_count(), m.rejected_count()};
}

// The cases share one hold. If a refusal consumed it, the following case would get the "not found
// in pending queue" text instead of the expected one.
TEST(BypassManager, AnonymousOrDisguisedApproversAreRefusedAndTheHoldStays) {
  BypassManager bypass;
  const core::Uuid held = bypass.hold(core::Uuid::new_v4(), "deploy", hours(1));
  const std::string nobody = "governance violation: approved_by " +
                             std::string(vrix::kIdentifierNamesNobody) +
                             " (anonymous bypass is blocked)";
  const std::string hidden = "governance violation: approved_by " +
                             std::string(vrix::kIdentifierHasInvisibleCharacter) +
                             " (anonymous bypass is blocked)";
  struct Case {
    std::string approver;
    std::string text;
  };
  // The bytes e2 80 8b are the UTF-8 form of U+200B, a zero-width space. Alone it leaves no name,
  // so it gets the nobody text; between letters there is a name with something hidden in it, so it
  // gets the other text. A trailing carriage return or tab counts as hidden too, while plain
  // spaces are just blank.
  const Case cases[] = {{"", nobody},
                        {"   ", nobody},
                        {"--!", nobody},
                        {"\xe2\x80\x8b", nobody},
                        {"ad\xe2\x80\x8bmin", hidden},
                        {"admin\r", hidden},
                        {" Alice\t", hidden}};  // a tab is a control character, not a blank to trim
  for (const Case& c : cases) {
    auto refused = bypass.approve(held, c.approver, "ok");
    // Stops the test here on an unexpected success, since the next lines read error(), which is
    // valid only on a failed result.
    ASSERT_FALSE(refused.has_value()) << c.approver;
    EXPECT_EQ(refused.error().kind(), OrchestrationError::Kind::GovernanceViolation);
    EXPECT_EQ(refused.error().to_string(), c.text);
  }
  // After seven refusals the hold is still pending and neither decision list has grown.
  EXPECT_EQ(bypass_counts_of(bypass), (BypassCounts{1, 0, 0}));
  EXPECT_EQ(bypass.pending_holds()[0].id, held);
}

// The two decisions treat names differently: an approval stores the trimmed name, a rejection
// stores the text exactly as passed, though a blank one is still refused.
TEST(BypassManager, ApprovalTrimsTheApproverRejectionKeepsItAsGiven) {
  BypassManager bypass;
  const core::Uuid agent = core::Uuid::new_v4();
  const core::Uuid first = bypass.hold(agent, "deploy", hours(1));
  // This second way to hold sets no timeout and marks the entry as a governance hold, the opposite
  // of hold() on both points.
  const core::Uuid second = bypass.hold_with_details(agent, "spend", core::json::Json("verdict"));
  const auto pending = bypass.pending_holds();
  ASSERT_EQ(pending.size(), 2u);
  // The indexes rely on pending_holds() returning holds in the order they were made.
  EXPECT_EQ(pending[0].timeout, nanoseconds(hours(1)));
  EXPECT_FALSE(pending[0].governance_hold);
  EXPECT_FALSE(pending[1].timeout.has_value());
  EXPECT_TRUE(pending[1].governance_hold);
  EXPECT_EQ(pending[1].details, core::json::Json("verdict"));

  auto approved = bypass.approve(first, "  Alice Smith  ", "reviewed");
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->approved_by, "Alice Smith");
  EXPECT_EQ(approved->held_action_id, first);
  EXPECT_EQ(approved->justification, "reviewed");
  // The caller gets the same record that goes into the approvals list, so the two must compare
  // equal in every field.
  EXPECT_EQ(bypass.approvals(), std::vector<BypassRecord>{*approved});

  // Spaces and a tab alone count as empty for a rejection. The refusal leaves the hold pending,
  // which is why the next rejection of the same id can succeed.
  EXPECT_EQ(bypass.reject(second, " \t ", "no").error().to_string(),
            "governance violation: rejected_by must not be empty (no anonymous rejections)");
  ASSERT_TRUE(bypass.reject(second, "  Bob ", "too costly"));
  ASSERT_EQ(bypass.rejections().size(), 1u);
  EXPECT_EQ(bypass.rejections()[0].rejected_by, "  Bob ");
  EXPECT_EQ(bypass.rejections()[0].reason, "too costly");
  EXPECT_EQ(bypass_counts_of(bypass), (BypassCounts{0, 1, 1}));
}

// Covers four lifetimes: an id that was never held, holds that ran out, a timeout too large to add
// to the clock, and a hold without a timeout.
TEST(BypassManager, UnknownAndTimedOutHoldsAreRefused) {
  BypassManager bypass;
  const core::Uuid never = core::Uuid::new_v4();
  const std::string not_found =
      "governance violation: held action " + never.to_string() + " not found in pending queue";
  EXPECT_EQ(bypass.approve(never, "alice", "x").error().to_string(), not_found);
  EXPECT_EQ(bypass.reject(never, "alice", "x").error().to_string(), not_found);

  const core::Uuid expired = bypass.hold(core::Uuid::new_v4(), "late", nanoseconds(1));
  // A separate expired hold is needed for the rejection, because trying to approve the first one
  // removes it from the queue.
  const core::Uuid rejectable = bypass.hold(core::Uuid::new_v4(), "late too", nanoseconds(1));
  const core::Uuid forever = bypass.hold(core::Uuid::new_v4(), "far", nanoseconds::max());
  const core::Uuid untimed =
      bypass.hold_with_details(core::Uuid::new_v4(), "whenever", core::json::Json());
  // Sleeping at least 2 ms puts the 1 ns deadlines in the past before any decision is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  // The first attempt finds the hold, sees that its time is up and drops it. The same call
  // repeated below therefore reports an unknown id, so the order of these two assertions matters.
  EXPECT_EQ(bypass.approve(expired, "alice", "x").error().to_string(),
            "governance violation: held action " + expired.to_string() +
                " has timed out and can no longer be approved");
  EXPECT_EQ(
      bypass.approve(expired, "alice", "x").error().to_string(),
      "governance violation: held action " + expired.to_string() + " not found in pending queue");
  // Rejection does not look at the deadline, so an expired hold that is still queued can be
  // rejected.
  EXPECT_TRUE(bypass.reject(rejectable, "bob", "expired anyway"));
  EXPECT_TRUE(
      bypass.approve(forever, "alice", "x"));  // a deadline past the clock's range never comes
  EXPECT_TRUE(bypass.approve(untimed, "alice", "x"));
  // Of the four holds, two were approved and one rejected. The expired one was dropped without
  // entering either list, so nothing is pending.
  EXPECT_EQ(bypass_counts_of(bypass), (BypassCounts{0, 2, 1}));
}

TEST(VacancyManager, OnlyCandidatesWhoseParentEndedAreNewOrphansAndOnlyOnce) {
  VacancyManager vacancy;
  const core::Uuid parent = core::Uuid::new_v4();
  const core::Uuid orphan = core::Uuid::new_v4(), parentless = core::Uuid::new_v4(),
                   alive = core::Uuid::new_v4(), second = core::Uuid::new_v4();
  // The flag says whether the parent has ended. The first candidate has the flag set but no
  // parent, and the third has a parent that is still running, so neither may be reported.
  const std::vector<OrphanCandidate> candidates = {{parentless, std::nullopt, true},
                                                   {orphan, parent, true},
                                                   {alive, parent, false},
                                                   {second, parent, true}};

  // New orphans come back in candidate order, here the second and fourth entries.
  EXPECT_EQ(vacancy.detect_orphans(candidates), (std::vector<core::Uuid>{orphan, second}));
  // The same input yields nothing the second time, because reported ids are remembered.
  EXPECT_TRUE(vacancy.detect_orphans(candidates).empty());
  EXPECT_TRUE(vacancy.is_known_orphan(orphan));
  EXPECT_FALSE(vacancy.is_known_orphan(parentless));
  EXPECT_FALSE(vacancy.is_known_orphan(alive));
  EXPECT_FALSE(vacancy.is_known_orphan(core::Uuid::new_v4()));
  // Detection alone writes no event; the log grows when record_event is called.
  EXPECT_TRUE(vacancy.events().empty());

  const VacancyEvent frozen =
      vacancy.record_event(orphan, parent, OrphanType::ParentTerminated, VacancyAction::frozen());
  const core::Uuid new_parent = core::Uuid::new_v4();
  // An event may be recorded without a former parent, and its action carries the id of the new
  // one.
  const VacancyEvent moved = vacancy.record_event(second, std::nullopt, OrphanType::ParentFailed,
                                                  VacancyAction::reassigned(new_parent));
  // Events are kept in recording order and equal the values returned to the caller.
  EXPECT_EQ(vacancy.events(), (std::vector<VacancyEvent>{frozen, moved}));
  EXPECT_NE(frozen.id, moved.id);
  EXPECT_EQ(frozen.action.wire_name(), "frozen");
  EXPECT_EQ(wire_name(frozen.orphan_type), "parent_terminated");
  EXPECT_EQ(moved.action.wire_name(), "reassigned");
  EXPECT_EQ(moved.action.new_parent(), new_parent);
  EXPECT_EQ(wire_name(OrphanType::ParentUnreachable), "parent_unreachable");
  EXPECT_EQ(VacancyAction::cascade_terminated().wire_name(), "cascade_terminated");
}

}  // namespace
}  // namespace verided::pellix::agents::governance
