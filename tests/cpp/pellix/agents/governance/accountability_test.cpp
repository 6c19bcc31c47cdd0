// The accountability tracker: the address grammar and its refusal texts, assignment lists
// that stay sorted and free of duplicates, exact-byte address keys, and a log that keeps
// nothing from a refused call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pellix/agents/governance/accountability.hpp"

namespace verided::pellix::agents::governance {
namespace {

// Exercises address validation and the tracker that relies on it, with this helper spelling out
// the refusal expected for a malformed address, quoted unchanged. The tracker keeps two kinds of
// state, agents assigned to addresses and a log of recorded actions. Both assign and record_action
// validate the address before they store anything, so a refusal must leave the counts as they
// were. Lookups and removals report an unknown address as an empty list or false, not as an error.
std::string invalid_address_text(const std::string& address) {
  return "governance violation: invalid D/T/R address format: '" + address +
         "'. Expected ZARN pattern like D1-R1 or D1-T1-R1";
}

TEST(AccountabilityAddress, TheGrammarAcceptsDepartmentAndRoleChainsOnly) {
  // A chain must end in a role, and chains made of roles alone are accepted. Numbers are not
  // checked for order, leading zeros or zero, and letters may be lower case.
  for (const std::string valid :
       {"D1-R1", "D1-T1-R1", "D1-T1-T2-R1", "D1-R1-D2-R1", "D1-R1-T3-R2", "D1-R1-T1-R2-T3-R4",
        "D1-R1-D2-T1-T2-R3", "R1", "R1-R2", "d1-r1", "D01-R001", "D0-R0",
        "D\xd9\xa1-R1" /* Arabic-Indic digit one */, "D1-R1-T2-R3"})
    EXPECT_TRUE(validate_address(valid).has_value()) << valid;

  // Once a department has opened the address, a role may not directly follow a role, and just one
  // team fits between two roles. The cases with spaces and a newline show that the whole string
  // must match.
  for (const std::string invalid :
       {"D1", "D1-T1", "T1-R1", "D1-R1-T1", "D1-R1-R2", "D1-R1-T1-T2-R2", "R1-D1-R1", "D1-R1 ",
        " D1-R1", "D1 -R1", "D1-R1-", "D1-R1\n", "DX-R1"}) {
    auto refused = validate_address(invalid);
    ASSERT_FALSE(refused.has_value()) << invalid;
    EXPECT_EQ(refused.error().kind(), OrchestrationError::Kind::GovernanceViolation);
    EXPECT_EQ(refused.error().to_string(), invalid_address_text(invalid));
  }
  // The empty address has a message of its own, without the format hint.
  EXPECT_EQ(validate_address("").error().to_string(),
            "governance violation: address must not be empty");
}

TEST(AccountabilityTracker, AssignmentsAreSortedSetsKeyedByExactAddress) {
  AccountabilityTracker tracker;
  const core::Uuid a = core::Uuid::new_v4(), b = core::Uuid::new_v4(), c = core::Uuid::new_v4();
  ASSERT_TRUE(tracker.assign("D1-R1", c));
  ASSERT_TRUE(tracker.assign("D1-R1", a));
  ASSERT_TRUE(tracker.assign("D1-R1", a));
  ASSERT_TRUE(tracker.assign("D1-R1", b));
  std::vector<core::Uuid> expected = {a, b, c};
  // The ids are random, so their order is unknown until run time and the expected list has to be
  // sorted here.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tracker.lookup("D1-R1"), expected);
  EXPECT_TRUE(tracker.lookup("d1-r1").empty());
  // The count is of addresses, not agents: three agents at one address make 1.
  EXPECT_EQ(tracker.assignment_count(), 1u);

  // Validation accepts both spellings but does not unify them, so the lower-case form becomes a
  // second key.
  ASSERT_TRUE(tracker.assign("d1-r1", a));
  EXPECT_EQ(tracker.assignment_count(), 2u);
  EXPECT_EQ(tracker.assign("D1", a).error().to_string(), invalid_address_text("D1"));
  EXPECT_EQ(tracker.assign("", a).error().to_string(),
            "governance violation: address must not be empty");
  // Neither refused call has created a key.
  EXPECT_EQ(tracker.assignment_count(), 2u);
}

TEST(AccountabilityTracker, UnassignRemovesOnceAndDropsTheEmptiedAddress) {
  AccountabilityTracker tracker;
  const core::Uuid agent = core::Uuid::new_v4();
  ASSERT_TRUE(tracker.assign("D1-R1", agent));
  ASSERT_TRUE(tracker.assign("D1-R1", agent));
  EXPECT_EQ(tracker.lookup("D1-R1").size(), 1u);
  EXPECT_TRUE(tracker.unassign("D1-R1", agent));
  // A second removal finds nothing, although the agent was assigned twice, because the repeat was
  // never stored.
  EXPECT_FALSE(tracker.unassign("D1-R1", agent));
  EXPECT_EQ(tracker.assignment_count(), 0u);

  EXPECT_FALSE(tracker.unassign("D9-R9", agent));
  // unassign does not report a malformed address as an error; it is simply not found.
  EXPECT_FALSE(tracker.unassign("not an address", agent));
  EXPECT_EQ(tracker.assignment_count(), 0u);
  ASSERT_TRUE(tracker.assign("D9-R9", agent));  // the key was not left behind half-made
  EXPECT_EQ(tracker.lookup("D9-R9"), std::vector<core::Uuid>{agent});
}

TEST(AccountabilityTracker, RecordsAreQueriedByAgentAndExactAddressInOrder) {
  AccountabilityTracker tracker;
  const core::Uuid a = core::Uuid::new_v4(), b = core::Uuid::new_v4();
  ASSERT_TRUE(tracker.record_action("D1-R1", a, "plan", AccountabilityOutcome::success()));
  ASSERT_TRUE(tracker.record_action("d1-r1", b, "run", AccountabilityOutcome::failure("boom")));
  ASSERT_TRUE(
      tracker.record_action("D1-R1", a, "report", AccountabilityOutcome::escalated("to lead")));
  EXPECT_EQ(
      tracker.record_action("", a, "x", AccountabilityOutcome::cascaded()).error().to_string(),
      "governance violation: address must not be empty");
  EXPECT_FALSE(tracker.record_action("T1-R1", a, "x", AccountabilityOutcome::cascaded()));
  // Three calls succeeded; the two refused ones left no entry.
  EXPECT_EQ(tracker.record_count(), 3u);

  const auto of_a = tracker.records_for_agent(a);
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(of_a[0].action, "plan");
  EXPECT_EQ(of_a[1].action, "report");
  EXPECT_EQ(of_a[1].outcome.wire_name(), "escalated");
  EXPECT_EQ(of_a[1].outcome.detail(), "to lead");
  // Two quick records may carry the same timestamp, so equality has to be allowed.
  EXPECT_LE(of_a[0].timestamp, of_a[1].timestamp);

  // Both of agent a's actions were at this exact address, so the two queries must return the same
  // records in the same order.
  EXPECT_EQ(tracker.records_for_address("D1-R1"), of_a);
  const auto lower = tracker.records_for_address("d1-r1");
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].agent_id, b);
  EXPECT_EQ(lower[0].outcome, AccountabilityOutcome::failure("boom"));
  EXPECT_TRUE(tracker.records_for_address("D2-R1").empty());
}

}  // namespace
}  // namespace verided::pellix::agents::governance
