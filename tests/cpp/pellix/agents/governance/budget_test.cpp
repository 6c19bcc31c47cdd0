// Budget grading, envelope division and the governance budget account: zones and messages,
// refusals, rounding, the would-exceed outcome, snapshots, the non-inflating allocation log
// and consistency under concurrent bookings.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "pellix/agents/governance/budget_warnings.hpp"
#include "pellix/agents/governance/governance_budget_tracker.hpp"

namespace verided::pellix::agents {
namespace {

using Zone = BudgetWarningZone;
// Drives the budget code from pure functions to shared state: evaluate_budget grades a usage
// ratio, the two allocate functions divide an envelope among children, and GovernanceBudgetTracker
// books amounts against a total. The tracker takes dollars in its calls but is constructed with,
// and counts in, whole microdollars. Its total, consumed amount and event log are checked together
// after successes and refusals, since a refused call must change none of them. The last test
// repeats this with several threads on one tracker.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EvaluateBudget, ZonesThresholdsAndMessages) {
  struct Case {
    double usage;
    BudgetWarningConfig config;
    // An empty zone means that no warning is expected, in which case threshold and message are not
    // looked at.
    std::optional<Zone> zone;
    double threshold;
    std::string message;
  };
  const BudgetWarningConfig dflt;
  // Limits are inclusive: 0.8 is already flagged, 0.95 held and 1.0 exhausted. Usage that is not
  // finite counts as exhausted, and so do thresholds outside 0 to 1, whatever the usage.
  // Thresholds are checked first, as the last row shows: its usage is NaN, yet the message is
  // about the thresholds.
  const std::vector<Case> cases = {
      {0.79, dflt, std::nullopt, 0, ""},
      {0.8, dflt, Zone::Flagged, 0.8, "financial budget at 80.0% (flag threshold: 80.0%)"},
      {0.9, dflt, Zone::Flagged, 0.8, "financial budget at 90.0% (flag threshold: 80.0%)"},
      {0.95, dflt, Zone::Held, 0.95, "financial budget at 95.0% (hold threshold: 95.0%)"},
      {1.0, dflt, Zone::Exhausted, 1.0, "financial budget exhausted (100.0%)"},
      {1.234, dflt, Zone::Exhausted, 1.0, "financial budget exhausted (123.4%)"},
      {kNaN, dflt, Zone::Exhausted, 1.0, "financial budget usage is non-finite (NaN)"},
      {kInf, dflt, Zone::Exhausted, 1.0, "financial budget usage is non-finite (inf)"},
      // Inverted thresholds are accepted; the hold test comes first.
      {0.85, {0.95, 0.80}, Zone::Held, 0.8, "financial budget at 85.0% (hold threshold: 80.0%)"},
      {0.81, {0.95, 0.80}, Zone::Held, 0.8, "financial budget at 81.0% (hold threshold: 80.0%)"},
      {0.1, {0.8, 1.5}, Zone::Exhausted, 1.0,
       "financial budget thresholds are unusable (flag: 0.8, hold: 1.5); usable range is [0.0, 1.0]"},
      {0.1, {kNaN, 0.95}, Zone::Exhausted, 1.0,
       "financial budget thresholds are unusable (flag: NaN, hold: 0.95); usable range is [0.0, 1.0]"},
      {kNaN, {-0.5, 1}, Zone::Exhausted, 1.0,
       "financial budget thresholds are unusable (flag: -0.5, hold: 1); usable range is [0.0, 1.0]"},
  };
  for (const auto& c : cases) {
    auto warning = evaluate_budget("financial", c.usage, c.config, std::string("n1"));
    // Stops the test on a mismatch, so the dereference of c.zone below is reached only when both
    // are present.
    ASSERT_EQ(warning.has_value(), c.zone.has_value()) << c.usage;
    if (!warning) continue;
    EXPECT_EQ(warning->zone, *c.zone) << c.message;
    EXPECT_EQ(warning->threshold, c.threshold) << c.message;
    EXPECT_EQ(warning->message, c.message);
    EXPECT_EQ(warning->dimension, "financial");
    EXPECT_EQ(warning->node_id, "n1");
    // NaN would fail any equality test, even against itself; infinity compares normally and is
    // still checked.
    if (!std::isnan(c.usage)) {
      EXPECT_EQ(warning->usage_pct, c.usage);
    }
  }
}

TEST(EnvelopeAllocation, EqualAndWeightedShares) {
  auto equal = allocate_equal({"a", "b", "c"}, 0.1);
  ASSERT_TRUE(equal);
  ASSERT_EQ(equal->size(), 3u);
  for (const auto& child : *equal) {
    // A reserve of 0.1 leaves 0.9, and divided by three children that is 0.3 each.
    EXPECT_DOUBLE_EQ(child.financial_ratio, 0.3);
    EXPECT_EQ(child.temporal_ratio, child.financial_ratio);
  }
  EXPECT_EQ((*equal)[2].child_id, "c");
  // 0.5 is the largest reserve allowed; the refusal test below uses 0.51.
  EXPECT_TRUE(allocate_equal({"a"}, 0.5));

  struct Weighted {
    std::vector<std::pair<std::string, double>> children;
    std::vector<double> ratios;
  };
  // Weights are brought into the range 0.01 to 1 before they are scaled. In the first row 0.0
  // counts as 0.01, so the sum is 0.51 and the shares are about 0.882 and 0.018. In the second 2.0
  // counts as 1.0, which makes the two equal. NaN and infinity end up with equal weights too.
  const std::vector<Weighted> weighted = {
      {{{"x", 0.5}, {"y", 0.0}}, {0.5 / 0.51 * 0.9, 0.01 / 0.51 * 0.9}},
      {{{"x", 2.0}, {"y", 1.0}}, {0.45, 0.45}},
      {{{"x", kNaN}, {"y", kInf}}, {0.45, 0.45}},
  };
  for (const auto& w : weighted) {
    auto shares = allocate_weighted(w.children, 0.1);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), w.ratios.size());
    double sum = 0;
    for (std::size_t i = 0; i < w.ratios.size(); ++i) {
      EXPECT_EQ((*shares)[i].child_id, w.children[i].first);
      EXPECT_DOUBLE_EQ((*shares)[i].financial_ratio, w.ratios[i]);
      sum += (*shares)[i].financial_ratio;
    }
    // Whatever the weights, the shares add up to one minus the reserve.
    EXPECT_NEAR(sum, 0.9, 1e-12);
  }
}

TEST(EnvelopeAllocation, RefusalsInTheirOrder) {
  struct Case {
    std::vector<std::string> ids;
    double reserve;
    std::string message;
  };
  // An input with several faults reports the first in this order: no children, a reserve that is
  // not finite, a reserve out of range. The first row has a NaN reserve as well, but its message
  // is about the children.
  const std::vector<Case> cases = {
      {{}, kNaN, "invalid allocation: at least one child required"},
      {{"a"}, kNaN, "invalid allocation: reserve_pct must be finite, got NaN"},
      {{"a"}, -kInf, "invalid allocation: reserve_pct must be finite, got -inf"},
      {{"a"}, 0.51, "invalid allocation: reserve_pct must be in [0.0, 0.5], got 0.51"},
      {{"a"}, -0.1, "invalid allocation: reserve_pct must be in [0.0, 0.5], got -0.1"},
  };
  for (const auto& c : cases) {
    auto equal = allocate_equal(c.ids, c.reserve);
    ASSERT_FALSE(equal);
    EXPECT_EQ(equal.error().to_string(), c.message);
    std::vector<std::pair<std::string, double>> children;
    // The weight is an ordinary one, so that only the list or the reserve can cause the refusal.
    for (const auto& id : c.ids) children.emplace_back(id, 0.5);
    auto weighted = allocate_weighted(children, c.reserve);
    ASSERT_FALSE(weighted);
    EXPECT_EQ(weighted.error().to_string(), c.message);
  }
}

TEST(GovernanceBudgetTracker, ConsumptionStopsAtTheTotal) {
  // The total is in microdollars, so this is 10 dollars, while the bookings below are in dollars.
  GovernanceBudgetTracker tracker(10'000'000);
  auto first = tracker.record_consumption("financial", 7.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ConsumptionOutcome{true, 7'000'000, 0, 0}));
  // Going over budget is not an error: the call succeeds with within_budget false and gives the
  // 3.5 dollars asked for and the 3.0 still free. Callers have to check both the result and that
  // flag.
  auto over = tracker.record_consumption("financial", 3.5);
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, (ConsumptionOutcome{false, 0, 3'500'000, 3'000'000}));
  // The refused spend took nothing, so the remaining 3.0 dollars still fit, and landing exactly on
  // the total is allowed.
  auto exact = tracker.record_consumption("financial", 3.0);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->within_budget);
  EXPECT_EQ(tracker.total_consumed(), 10'000'000u);
  EXPECT_EQ(tracker.events().size(), 2u);  // the refused spend is not logged

  const auto snap = tracker.snapshot();
  ASSERT_EQ(snap.dimensions.size(), 1u);
  EXPECT_EQ(snap.dimensions[0].name, "financial");
  EXPECT_EQ(snap.dimensions[0].zone, "blocked");
  EXPECT_EQ(snap.dimensions[0].remaining_pct, 0.0);
  // The dimension reports dollars, whereas total_cost_microdollars below gives the same spend in
  // microdollars.
  EXPECT_EQ(snap.dimensions[0].allocated, 10.0);
  EXPECT_EQ(snap.dimensions[0].consumed, 10.0);
  EXPECT_EQ(snap.total_cost_microdollars, 10'000'000u);
  EXPECT_TRUE(snap.is_exhausted);
  EXPECT_TRUE(tracker.is_exhausted());
}

TEST(GovernanceBudgetTracker, SnapshotZones) {
  struct Case {
    std::uint64_t total;
    double spent;
    std::string zone;
    double remaining;
  };
  // The zone follows the consumed share, with changes at 0.6, 0.8, 0.95 and 1.0, each limit
  // belonging to the stricter zone. A total of zero is blocked from the start, though a spend of
  // zero still fits in it.
  const std::vector<Case> cases = {
      {1'000'000, 0.59, "normal", 41.0}, {1'000'000, 0.6, "warning", 40.0}, {1'000'000, 0.8, "flagged", 20.0},
      {1'000'000, 0.95, "held", 5.0},    {1'000'000, 1.0, "blocked", 0.0},  {0, 0.0, "blocked", 0.0},
  };
  for (const auto& c : cases) {
    GovernanceBudgetTracker tracker(c.total);
    auto spent = tracker.record_consumption("ops", c.spent);
    ASSERT_TRUE(spent && spent->within_budget) << c.spent;
    const auto snap = tracker.snapshot();
    EXPECT_EQ(snap.dimensions[0].zone, c.zone) << c.spent;
    EXPECT_NEAR(snap.dimensions[0].remaining_pct, c.remaining, 1e-9) << c.spent;
    EXPECT_NEAR(tracker.remaining_pct(), c.remaining, 1e-9) << c.spent;
    EXPECT_EQ(snap.is_exhausted, c.zone == "blocked");
    EXPECT_EQ(snap.dimensions[0].name, "financial");  // booking dimensions play no part
  }
}

TEST(GovernanceBudgetTracker, ConversionRoundsAndRefusals) {
  struct Amount {
    double usd;
    // No value here means that the amount must be refused with the text in error.
    std::optional<std::uint64_t> micro;
    std::string error;
  };
  // 0.0000025 dollars are 2.5 microdollars and round to 3; 0.0000004 are 0.4 and round to 0, which
  // is still a success. Negative zero counts as zero, but -1 is refused.
  const std::vector<Amount> amounts = {
      {0.0000025, 3, ""},
      {0.0000004, 0, ""},
      {-0.0, 0, ""},
      {1.5, 1'500'000, ""},
      {-1.0, std::nullopt, "financial: -1 is not a representable budget amount: allocation amount is non-finite: -1"},
      {kNaN, std::nullopt, "financial: NaN is not a representable budget amount: allocation amount is non-finite: NaN"},
      {-kInf, std::nullopt,
       "financial: -inf is not a representable budget amount: allocation amount is non-finite: -inf"},
      {1e14, std::nullopt,
       "financial: 100000000000000 is not a representable budget amount: amount out of representable range: "
       "100000000000000 dollars exceeds the microdollar (u64) domain"},
  };
  for (const auto& a : amounts) {
    // 1,000 dollars, so that the accepted amounts in the table fit and no spend is turned down for
    // lack of room.
    GovernanceBudgetTracker tracker(1'000'000'000);
    auto allocated = tracker.record_allocation("financial", a.usd);
    auto logged = tracker.log_allocation("financial", a.usd);
    auto consumed = tracker.record_consumption("financial", a.usd);
    // This must follow the consumption of the same amount, since a reclamation is capped at what
    // has been consumed and would otherwise log less.
    auto reclaimed = tracker.record_reclamation("financial", a.usd);
    if (!a.micro) {
      ASSERT_FALSE(allocated);
      EXPECT_EQ(allocated.error().message(), a.error);
      ASSERT_FALSE(logged);
      EXPECT_EQ(logged.error().message(), a.error);
      ASSERT_FALSE(consumed);
      EXPECT_EQ(consumed.error().message(), a.error);
      ASSERT_FALSE(reclaimed);
      EXPECT_EQ(reclaimed.error().message(), a.error);
      EXPECT_TRUE(tracker.events().empty());
      EXPECT_EQ(tracker.total_allocated(), 1'000'000'000u);
      continue;
    }
    ASSERT_TRUE(allocated && logged && consumed && reclaimed);
    const auto events = tracker.events();
    // Each of the four calls logs one event, even when the amount rounds to 0.
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) EXPECT_EQ(e.amount_microdollars, *a.micro) << a.usd;
    // The amount is added once, not twice: record_allocation raises the total, log_allocation only
    // writes an event.
    EXPECT_EQ(tracker.total_allocated(), 1'000'000'000u + *a.micro);
  }
}

TEST(GovernanceBudgetTracker, LoggedShareLeavesTheTotalWhileDirectAllocationRaisesIt) {
  GovernanceBudgetTracker tracker(2'000'000);
  const auto agent = core::Uuid::new_v4();
  // Three runs of a plan booking each node's share, reset between runs as the supervisor does.
  for (int run = 0; run < 3; ++run) {
    tracker.reset();
    ASSERT_TRUE(tracker.log_allocation("financial", 0.95 / 2, agent));
    ASSERT_TRUE(tracker.log_allocation("financial", 0.95 / 2, agent));
    ASSERT_TRUE(tracker.record_consumption("financial", 0.001));
  }
  EXPECT_EQ(tracker.total_allocated(), 2'000'000u);
  EXPECT_EQ(tracker.snapshot().dimensions[0].allocated, 2.0);
  const auto events = tracker.events();
  // Three runs made nine bookings, but each reset emptied the log, so just the last run's three
  // remain.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_type.name(), "allocation");
  // Half of 0.95 dollars is 0.475, or 475,000 microdollars.
  EXPECT_EQ(events[0].amount_microdollars, 475'000u);
  EXPECT_EQ(events[0].agent_id, agent);
  EXPECT_EQ(events[2].event_type.name(), "consumption");
  // The consumption was booked without an agent, and the event keeps that absence.
  EXPECT_EQ(events[2].agent_id, std::nullopt);

  ASSERT_TRUE(tracker.record_allocation("financial", 0.5));
  EXPECT_EQ(tracker.total_allocated(), 2'500'000u);
  // Both ways of allocating log the same event name, so the log alone does not tell whether the
  // total was raised.
  EXPECT_EQ(tracker.events().back().event_type.name(), "allocation");
}

TEST(GovernanceBudgetTracker, ReclamationResetAndSaturatingTotal) {
  GovernanceBudgetTracker tracker(5'000'000);
  ASSERT_TRUE(tracker.record_consumption("financial", 2.0));
  auto reclaimed = tracker.record_reclamation("financial", 3.0);
  ASSERT_TRUE(reclaimed);
  // 3 dollars were asked for but only 2 had been consumed. The call returns the amount really
  // given back, and the event logs that same amount.
  EXPECT_EQ(*reclaimed, 2'000'000u);
  EXPECT_EQ(tracker.total_consumed(), 0u);
  EXPECT_EQ(tracker.events().back().amount_microdollars, 2'000'000u);
  EXPECT_EQ(tracker.events().back().event_type.name(), "reclamation");
  EXPECT_EQ(*tracker.record_reclamation("financial", 1.0), 0u);  // logged with 0 too
  EXPECT_EQ(tracker.events().back().amount_microdollars, 0u);

  ASSERT_TRUE(tracker.record_consumption("financial", 1.0));
  tracker.reset();
  EXPECT_EQ(tracker.total_consumed(), 0u);
  EXPECT_TRUE(tracker.events().empty());
  // A reset clears the consumed amount and the events but keeps the total.
  EXPECT_EQ(tracker.total_allocated(), 5'000'000u);

  // Just 10 below the largest value, so adding 1,000,000 would wrap round to 999,989. The total
  // has to stop at the maximum instead.
  GovernanceBudgetTracker huge(std::numeric_limits<std::uint64_t>::max() - 10);
  ASSERT_TRUE(huge.record_allocation("financial", 1.0));
  EXPECT_EQ(huge.total_allocated(), std::numeric_limits<std::uint64_t>::max());
}

TEST(GovernanceBudgetTracker, EightThreadsLoseNoBookingAndNeverOvershoot) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  // Room for half of the attempted one-microdollar spends.
  GovernanceBudgetTracker tracker(kThreads * kPerThread / 2);
  // These tallies are kept outside the tracker, from what its calls return, to be compared with
  // its own figures at the end.
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> reclaimed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto outcome = tracker.record_consumption("financial", 0.000001);
        if (outcome && outcome->within_budget) accepted.fetch_add(1);
        // Threads 0, 2, 4 and 6 give back on every tenth round. The returned amount is added
        // rather than 1, because a reclamation is capped at what is consumed at that moment.
        if (t % 2 == 0 && i % 10 == 0) reclaimed.fetch_add(*tracker.record_reclamation("financial", 0.000001));
        // The two values are read in separate calls, which works because the total stays constant
        // here. A failed ASSERT returns from the lambda, so it ends this thread's loop and not the
        // others.
        ASSERT_LE(tracker.total_consumed(), tracker.total_allocated());
        // Each logged share is 500,000 microdollars, far above the total of 2,000, so a single one
        // that raised the total would fail the check after the loop.
        ASSERT_TRUE(tracker.log_allocation("financial", 0.5));
      }
    });
  }
  // The figures below are final only once all threads have finished.
  for (auto& th : threads) th.join();
  EXPECT_EQ(tracker.total_consumed(), accepted.load() - reclaimed.load());
  EXPECT_LE(tracker.total_consumed(), tracker.total_allocated());
  EXPECT_EQ(tracker.total_allocated(), static_cast<std::uint64_t>(kThreads * kPerThread / 2));
  std::uint64_t consumption_events = 0, reclamation_total = 0, allocation_events = 0;
  for (const auto& e : tracker.events()) {
    if (e.event_type.kind == BudgetEventType::Kind::Consumption) ++consumption_events;
    if (e.event_type.kind == BudgetEventType::Kind::Reclamation) reclamation_total += e.amount_microdollars;
    if (e.event_type.kind == BudgetEventType::Kind::Allocation) ++allocation_events;
  }
  // Refused spends are not logged, so the events must match the accepted count exactly; a lost or
  // doubled event would show here.
  EXPECT_EQ(consumption_events, accepted.load());
  EXPECT_EQ(reclamation_total, reclaimed.load());
  EXPECT_EQ(allocation_events, static_cast<std::uint64_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace verided::pellix::agents
