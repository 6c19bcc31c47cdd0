/*
 * Checks the tracker that charges costs against an envelope's financial limit and answers each
 * with a verdict. Dollars are converted to whole microdollars at creation, and recorded costs,
 * open reservations and child allocations all draw on that one budget. A reservation is closed by
 * settling it with the actual cost, a child allocation by reclaiming it with the amount consumed.
 * The share in use selects the zone, but the previous zone can hold the next one back, so the
 * order of calls affects the verdict.
 */
#include "pellix/l3/envelope_tracker.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

const core::Uuid kAgent = core::Uuid::new_v4();

EnvelopeTracker tracker(std::optional<double> dollars, PlanGradient gradient = {}) {
  dravel::ConstraintEnvelope envelope;
  envelope.financial.max_cost_per_session = dollars;
  auto t = EnvelopeTracker::create(envelope, gradient);
  EXPECT_TRUE(t) << t.error().message();
  return std::move(*t);
}

CostEntry cost(std::uint64_t micro, std::string dimension = "financial") {
  return CostEntry::make("llm_call", std::move(dimension), micro, kAgent);
}

// `std::get` throws when the verdict holds another alternative, so a wrong kind of verdict fails
// the calling test at once.
GradientZone approved_zone(const EnvelopeVerdict& v) { return std::get<EnvelopeVerdict::Approved>(v.value).zone; }
std::string blocked_reason(const EnvelopeVerdict& v) { return std::get<EnvelopeVerdict::Blocked>(v.value).reason; }

TEST(EnvelopeTracker, ZonesAlongTheBudget) {
  EnvelopeTracker t = tracker(1.0);
  EXPECT_EQ(t.financial_limit(), 1'000'000u);
  // Thresholds are inclusive: 800,000 of 1,000,000 is 0.8 and already Flagged. The next cost
  // brings the total to 950,000, which is 0.95 and Held.
  EXPECT_EQ(approved_zone(*t.record_consumption(cost(800'000))), GradientZone::Flagged);
  auto held = t.record_consumption(cost(150'000));
  ASSERT_TRUE(held->is_held());
  EXPECT_EQ(std::get<EnvelopeVerdict::Held>(held->value).threshold, 0.95);
  // Reaching the limit exactly yields a Blocked verdict, yet the cost is recorded. A single
  // microdollar more is refused before recording, and its usage of 1.000001 prints as 1.0000 with
  // four decimals.
  auto full = t.record_consumption(cost(50'000));
  EXPECT_EQ(blocked_reason(*full), "usage 1.0000 exceeds envelope boundary");
  auto over = t.record_consumption(cost(1));
  EXPECT_EQ(blocked_reason(*over), "would exceed financial budget: usage would be 1.0000");
  EXPECT_EQ(t.cost_history().size(), 3u);  // the over-limit cost is not recorded
  EXPECT_EQ(*t.remaining().financial_remaining_microdollars, 0u);
  EXPECT_EQ(t.usage_pct().highest_zone, GradientZone::Blocked);
}

TEST(EnvelopeTracker, UnboundedAndZeroLimits) {
  EnvelopeTracker free = tracker(std::nullopt);
  EXPECT_EQ(approved_zone(*free.record_consumption(cost(5'000'000'000))), GradientZone::AutoApproved);
  EXPECT_FALSE(free.usage_pct().financial_pct);
  EXPECT_FALSE(free.remaining().financial_remaining_microdollars);
  EXPECT_TRUE(free.can_afford({"advisory_check", {}, {}, std::numeric_limits<std::uint64_t>::max(), {}}));

  EnvelopeTracker one = tracker(0.000001);
  EXPECT_EQ(one.financial_limit(), 1u);
  // 0.4 of a microdollar becomes a limit of zero, which blocks all costs and is distinct from
  // having no limit.
  EnvelopeTracker zero = tracker(0.0000004);
  EXPECT_EQ(zero.financial_limit(), 0u);
  for (std::uint64_t c : {0ull, 7ull}) {
    auto v = zero.record_consumption(cost(c));
    const auto& b = std::get<EnvelopeVerdict::Blocked>(v->value);
    EXPECT_EQ(b.reason, "financial budget is zero");
    // The requested share is cost divided by limit. With a zero limit, a zero cost reports 0
    // instead of NaN, and any other cost reports infinity.
    EXPECT_EQ(b.requested, c == 0 ? 0.0 : std::numeric_limits<double>::infinity());
  }
  EXPECT_TRUE(zero.cost_history().empty());

  dravel::ConstraintEnvelope huge;
  // 1e14 dollars are 1e20 microdollars, beyond the 64-bit unsigned maximum of about 1.8e19.
  huge.financial.max_cost_per_session = 1e14;
  EXPECT_EQ(EnvelopeTracker::create(huge, {}).error().message(),
            "amount out of representable range: 100000000000000 dollars exceeds the microdollar (u64) domain");
  huge.financial.max_cost_per_session = -1;
  EXPECT_EQ(EnvelopeTracker::create(huge, {}).error().message(), "envelope financial limit is non-finite: -1");
  PlanGradient bad;
  bad.budget_flag_threshold = 0.99;
  EXPECT_EQ(EnvelopeTracker::create({}, bad).error().message(), "flag threshold (0.99) must be < hold threshold (0.95)");
}

TEST(EnvelopeTracker, HysteresisAndItsReset) {
  EnvelopeTracker t = tracker(1.0);
  auto r = t.reserve(500'000);
  ASSERT_TRUE(r);
  // The reserved 500,000 counts as used, so 450,000 more gives 0.95 and Held.
  EXPECT_TRUE(t.record_consumption(cost(450'000))->is_held());
  auto settled = t.settle_reservation(*r, cost(0), false);
  ASSERT_TRUE(settled && settled->settled);
  // Usage is back at 0.45, which alone would be auto-approved. Coming from Held, the zone drops
  // only one step, to Flagged.
  EXPECT_EQ(approved_zone(settled->verdict), GradientZone::Flagged);

  EnvelopeTracker u = tracker(1.0);
  const core::Uuid child = core::Uuid::new_v4();
  ASSERT_TRUE(u.allocate_to_child(child, 500'000));
  EXPECT_TRUE(u.record_consumption(cost(450'000))->is_held());
  auto back = u.reclaim(child, 100'000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->reclaimed, 400'000u);
  // Reclaiming clears that memory. Usage is 450,000 plus the child's 100,000 plus 1, about 0.55,
  // and the verdict goes straight from Held to AutoApproved.
  EXPECT_EQ(approved_zone(*u.record_consumption(cost(1))), GradientZone::AutoApproved);
}

TEST(EnvelopeTracker, ReservationsAndChildren) {
  EnvelopeTracker t = tracker(1.0);
  ASSERT_TRUE(t.record_consumption(cost(400'000)));
  EXPECT_EQ(t.reserve(600'001).error().message(), "insufficient budget: requested 600001 microdollars, available 600000");
  auto r = t.reserve(600'000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(t.can_afford({"advisory_check", {}, {}, 1, {}}));
  // Settling releases the whole financial reservation although the actual cost belongs to another
  // dimension. The id is used up by this, so the second attempt finds no reservation.
  auto settled = t.settle_reservation(*r, cost(1, "temporal"), false);
  ASSERT_TRUE(settled->settled);
  auto again = t.settle_reservation(*r, cost(1), false);
  EXPECT_EQ(again.error().message(), "unknown reservation: " + r->to_string());
  EXPECT_EQ(t.record_consumption(cost(1, "Financial")).error().message(), "unknown depletable dimension: Financial");

  // 100 reserved, 300 charged with 250 left after releasing it: refused, the reservation stays.
  EnvelopeTracker small = tracker(0.001);  // 1,000 microdollars
  ASSERT_TRUE(small.record_consumption(cost(750)));
  auto small_r = small.reserve(100);
  auto refused = small.settle_reservation(*small_r, cost(300), false);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->settled);
  EXPECT_EQ(blocked_reason(refused->verdict), "actual cost 300 exceeds available budget after reservation");
  EXPECT_EQ(*small.remaining().financial_remaining_microdollars, 150u);
  // The cost of 250 fits exactly, but 750 + 250 reaches the full 1,000 and so the Blocked zone.
  // With the last argument true that is refused. The reservation survives, which is why the
  // settlement with 100 can still succeed.
  auto near = small.settle_reservation(*small_r, cost(250), true);
  EXPECT_EQ(blocked_reason(near->verdict), "estimated cost reaches a blocked envelope zone");
  EXPECT_TRUE(small.settle_reservation(*small_r, cost(100), false)->settled);

  const core::Uuid child = core::Uuid::new_v4();
  EXPECT_EQ(t.allocate_to_child(child, 0).error().message(), "allocation amount must be > 0");
  EnvelopeTracker p = tracker(1.0);
  ASSERT_TRUE(p.allocate_to_child_dollars(child, 0.25));
  EXPECT_EQ(p.allocate_to_child(child, 1).error().message(), "duplicate child allocation: " + child.to_string());
  EXPECT_EQ(p.allocate_to_child_dollars(core::Uuid::new_v4(), std::nan("")).error().message(),
            "allocation amount is non-finite: NaN");
  // A tenth of a microdollar converts to zero and is then caught by the same rule as an explicit
  // zero amount.
  EXPECT_EQ(p.allocate_to_child_dollars(core::Uuid::new_v4(), 0.0000001).error().message(),
            "allocation amount must be > 0");
  // A failed reclaim leaves the allocation in place, so 750,000 remains below.
  EXPECT_EQ(p.reclaim(child, 250'001).error().message(),
            "child " + child.to_string() + " consumed 250001 but was only allocated 250000");
  EXPECT_EQ(*p.remaining().financial_remaining_microdollars, 750'000u);
  EXPECT_EQ(p.reclaim(core::Uuid::new_v4(), 0).error().kind, EnvelopeTrackerError::Kind::UnknownChild);

  EnvelopeTracker ops = tracker(1.0);
  // Operational costs are accepted but do not draw on the financial budget, even at five times its
  // size.
  ASSERT_TRUE(ops.record_consumption(cost(5'000'000, "operational"))->is_approved());
  EXPECT_EQ(*ops.usage_pct().financial_pct, 0.0);
}

TEST(PlainZone, ThresholdsAndFailClosed) {
  const DimensionGradient t{0.8, 0.95};
  // Each threshold belongs to the zone it opens. NaN compares false with everything, so it needs
  // deliberate handling to end up Blocked instead of approved.
  const std::pair<double, GradientZone> cases[] = {
      {0.0, GradientZone::AutoApproved}, {0.8, GradientZone::Flagged}, {0.95, GradientZone::Held},
      {1.0, GradientZone::Blocked},      {7.0, GradientZone::Blocked}, {std::nan(""), GradientZone::Blocked},
  };
  for (const auto& [x, zone] : cases) EXPECT_EQ(plain_zone(x, t), zone) << x;
}

TEST(EnvelopeTracker, ConcurrentRecordingNeverPassesTheLimit) {
  EnvelopeTracker t = tracker(1.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Together the threads try 4,000 costs of 1,000, four times what the budget holds. Verdicts
      // are ignored; only the totals after joining count.
      for (int j = 0; j < 500; ++j) (void)t.record_consumption(cost(1'000));
      (void)t.usage_pct();
    });
  }
  for (auto& th : threads) th.join();
  // Exactly 1,000 entries fit. More would mean that the check and the recording are not one atomic
  // step, fewer that a cost was lost or wrongly refused.
  EXPECT_EQ(t.cost_history().size(), 1000u);
  EXPECT_EQ(*t.remaining().financial_remaining_microdollars, 0u);
}

}  // namespace
}  // namespace verided::pellix::l3
