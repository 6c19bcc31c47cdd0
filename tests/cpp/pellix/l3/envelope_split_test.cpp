/*
 * Checks how a parent's constraint envelope is divided among children by ratio. Validation looks
 * at the requests, the reserve and the parent's limits and gives its first failure as a message;
 * splitting then yields one envelope per request, in request order. Depletable limits are scaled
 * by the child's ratio, while other settings are carried over or replaced by an override.
 */
#include "pellix/l3/envelope_split.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

AllocationRequest request(std::string id, double financial, double temporal = 0) {
  AllocationRequest r;
  r.child_id = std::move(id);
  r.financial_ratio = financial;
  r.temporal_ratio = temporal;
  return r;
}

// Several rows fix the order of the checks as well as their wording: an empty request list with a
// reserve of 7.0 reports the missing allocation, not the bad reserve. The reserve counts towards
// the ratio sum, so 0.5 + 0.5 passes alone but fails with 0.1 on top. An unbounded parent
// dimension accepts only a zero ratio, as there is no limit to take a share of.
TEST(EnvelopeSplit, ValidationOrderAndMessages) {
  dravel::ConstraintEnvelope bounded;
  bounded.financial.max_cost_per_session = 10;
  bounded.temporal.max_session_hours = 8;
  bounded.operational.allowed_actions = std::vector<std::string>{"read"};
  const dravel::ConstraintEnvelope unbounded;
  AllocationRequest wider = request("w", 0.1);
  // Adding `write` to the parent's `read` loosens the constraint, so this override must be
  // refused. The next one allows no actions at all and passes.
  wider.operational_override = dravel::OperationalConstraints{std::vector<std::string>{"read", "write"}, {}};
  AllocationRequest narrower = request("n", 0.1);
  narrower.operational_override = dravel::OperationalConstraints{std::vector<std::string>{}, {"deploy"}};

  struct Case {
    const dravel::ConstraintEnvelope* parent;
    std::vector<AllocationRequest> requests;
    double reserve;
    std::string_view message;  // empty: valid
  };
  const Case cases[] = {
      {&bounded, {}, 7.0, "at least one allocation is required"},
      {&bounded, {request("a", 0.1)}, 1.5, "reserve percentage is invalid: 1.5"},
      {&bounded, {request("a", 0.5), request("b", 0.5)}, 0.0, ""},
      {&bounded, {request("a", 0.5), request("b", 0.5)}, 0.1, "ratio sum exceeds 1.0 for dimension financial: total = 1.1"},
      {&bounded, {request("a", 0.1, 0.6), request("b", 0, 0.5)}, 0.0,
       "ratio sum exceeds 1.0 for dimension temporal: total = 1.1"},
      {&bounded, {request("a", -0.1)}, 0.0, "negative ratio for child a, dimension financial: -0.1"},
      {&bounded, {request("a", 0.1, std::nan(""))}, 0.0, "non-finite ratio for child a, dimension temporal: NaN"},
      {&unbounded, {request("a", 0.0)}, 0.0, ""},
      {&unbounded, {request("a", 0.2)}, 0.0, "parent dimension financial is unbounded, cannot allocate ratio"},
      {&unbounded, {request("a", 0.0, 0.2)}, 0.0, "parent dimension temporal is unbounded, cannot allocate ratio"},
      {&bounded, {wider}, 0.0, "override for child w, dimension operational is not tighter than parent"},
      {&bounded, {narrower}, 0.0, ""},
  };
  for (const Case& c : cases) {
    auto r = validate_split(*c.parent, c.requests, c.reserve);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

TEST(EnvelopeSplit, ChildrenTakeTheirShares) {
  dravel::ConstraintEnvelope parent;
  parent.financial.max_cost_per_session = 10;
  parent.financial.max_cost_per_action = 1;
  parent.financial.budget_tracking = true;
  parent.temporal.max_session_hours = 8;
  parent.temporal.cooldown_minutes = 5;
  parent.communication.blocked_channels = {"email"};
  parent.signed_by = "root";
  AllocationRequest a = request("a", 0.25, 0.5);
  a.communication_override = dravel::CommunicationConstraints{std::vector<std::string>{}, {"email", "sms"}, true};
  // With the reserve of 0.25 both dimensions add up to exactly 1.0, the largest sum accepted.
  // These fractions are exact in binary, which lets the results be compared without a tolerance.
  auto children = split_envelope(parent, {a, request("b", 0.5, 0.25)}, 0.25);
  ASSERT_TRUE(children) << children.error().message();
  ASSERT_EQ(children->size(), 2u);
  const auto& first = (*children)[0];
  // 10 × 0.25 gives 2.5, and the hours below are 8 × 0.5 = 4. The per-action cost and the cooldown
  // stay at 1 and 5, since they are limits on single steps and not a pool to share out.
  EXPECT_EQ(first.financial.max_cost_per_session, 2.5);
  EXPECT_EQ(first.financial.max_cost_per_action, 1);
  EXPECT_TRUE(first.financial.budget_tracking);
  EXPECT_EQ(first.temporal.max_session_hours, 4);
  EXPECT_EQ(first.temporal.cooldown_minutes, 5u);
  EXPECT_EQ(first.communication, *a.communication_override);
  // The parent's signature is dropped, as the child's contents differ from what was signed.
  EXPECT_FALSE(first.signed_by);
  EXPECT_EQ((*children)[1].communication, parent.communication);
  EXPECT_EQ((*children)[1].financial.max_cost_per_session, 5);
}

}  // namespace
}  // namespace verided::pellix::l3
