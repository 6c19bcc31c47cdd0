// Pricing LLM calls against an optional limit, the reservation ledger with its one-shot
// alert (also under contention from several threads), and usage committed past the
// allocation.
#include "pellix/llm/cost_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace verided::pellix::llm {
namespace {

CostConfig priced(std::optional<double> limit = std::nullopt) {
  CostConfig c;
  c.models.emplace("gpt-4o", ModelPricing{0.001, 0.002});
  c.budget_limit_usd = limit;
  return c;
}

TEST(CostTracker, CallsArePricedAndCountedUnlessThePricingOrLimitFails) {
  CostTracker tracker(priced(1.0));
  auto first = tracker.record("gpt-4o", 200, 200);  // 0.2 + 0.4 = 0.6 USD
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_DOUBLE_EQ(first->cost, 0.6);
  EXPECT_EQ(tracker.total_cost_microdollars(), 600000u);

  // 0.5 USD more would reach 1.1 USD.
  auto over = tracker.record("gpt-4o", 100, 200);
  ASSERT_FALSE(over);
  // The amount reported as spent is the total the call would have reached, 0.6 + 0.1 + 0.4 = 1.1,
  // not the 0.6 actually recorded.
  EXPECT_EQ(over.error().to_string(), "budget exceeded: spent $1.100000, limit $1.000000");
  auto unknown = tracker.record("GPT-4o", 1, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown model with no default pricing: GPT-4o");
  // Neither failure changed anything.
  EXPECT_EQ(tracker.total_cost_microdollars(), 600000u);
  // The prompt count stays at the 200 of the first call, so the refused call's 100 tokens were not
  // added before the limit was checked.
  EXPECT_EQ(tracker.total_prompt_tokens(), 200u);
  EXPECT_EQ(tracker.request_count(), 1u);
  EXPECT_EQ(tracker.records().size(), 1u);

  tracker.reset();
  EXPECT_EQ(tracker.total_cost_microdollars(), 0u);
  EXPECT_TRUE(tracker.records().empty());
}

TEST(CostConfig, PricingIsFoundByTheExactNameElseTheDefault) {
  CostConfig c = priced();
  c.models.emplace("", ModelPricing{0.5, 0.5});
  struct Case {
    const char* model;
    std::optional<ModelPricing> with_default;  // the lookup with the default set
    bool found_without_default;
  };
  const ModelPricing fallback{0.000005, 0.000015};
  const std::vector<Case> cases = {
      {"gpt-4o", ModelPricing{0.001, 0.002}, true},
      {"GPT-4o", fallback, false},          // case differs
      {"gpt-4o-2024-08-06", fallback, false},  // a suffix added
      {"openai/gpt-4o", fallback, false},   // a provider prefix
      {"", ModelPricing{0.5, 0.5}, true},   // the empty name matches only the empty key
  };
  // This pass must run before the default is set below, because both passes share the same config
  // object.
  for (const auto& k : cases) {
    auto without = c.pricing_for(k.model);
    EXPECT_EQ(without.has_value(), k.found_without_default) << k.model;
    if (!without) EXPECT_EQ(without.error().to_string(), std::string("unknown model with no default pricing: ") + k.model);
  }
  c.default_pricing = fallback;
  // With a default in place the lookup no longer fails, yet an exact entry still wins over it:
  // gpt-4o keeps its own prices.
  for (const auto& k : cases) EXPECT_EQ(*c.pricing_for(k.model), *k.with_default) << k.model;
}

TEST(CostTracker, FreeCallsCountAndUnrepresentableAmountsFail) {
  // No model is listed, so the name "anything" is priced by the zero default. A call that costs
  // nothing still adds its tokens and counts as a request.
  CostConfig free;
  free.default_pricing = ModelPricing{0, 0};
  CostTracker zero(free);
  auto rec = zero.record("anything", 7, 9);
  ASSERT_TRUE(rec);
  EXPECT_EQ(zero.total_cost_microdollars(), 0u);
  EXPECT_EQ(zero.total_completion_tokens(), 9u);
  EXPECT_EQ(zero.request_count(), 1u);

  // Construction accepts the NaN limit; the error appears at the first record call, even though
  // the cost of that call is an ordinary number.
  CostTracker nan_limit(priced(std::nan("")));
  EXPECT_EQ(nan_limit.record("gpt-4o", 1, 1).error().to_string(),
            "amount not representable in microdollars: configured budget limit = NaN");
  CostConfig huge = priced();
  // 1e300 times 1e10 tokens is beyond the range of a double, so the cost cannot be turned into
  // microdollars.
  huge.models["gpt-4o"] = ModelPricing{1e300, 0};
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the printed amount open.
  EXPECT_EQ(CostTracker(huge).record("gpt-4o", 1e10, 0).error().to_string().rfind(
                "amount not representable in microdollars: computed request cost = ", 0),
            0u);
}

TEST(BudgetTracker, ReservationsStayWithinTheAllocation) {
  BudgetTracker budget(100);
  ASSERT_TRUE(budget.try_reserve(60));
  ASSERT_TRUE(budget.try_reserve(40));  // exactly the remaining amount
  auto refused = budget.try_reserve(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "budget exceeded: cannot reserve 1 microdollars (allocated=100, reserved=100, committed=0, remaining=0)");
  // Adding before comparing would wrap: 100 plus UINT64_MAX is 99 in 64-bit arithmetic, which
  // looks like it fits. The snapshot below confirms that neither refusal changed the ledger.
  EXPECT_FALSE(budget.try_reserve(UINT64_MAX));
  EXPECT_EQ(budget.snapshot(), (BudgetSnapshot{100, 100, 0}));
}

TEST(BudgetTracker, TheAlertFiresOnceOnTheFirstCrossing) {
  BudgetTracker budget(100);
  std::vector<BudgetSnapshot> fired;
  ASSERT_TRUE(budget.set_threshold_alert(0.8, [&](const BudgetSnapshot& s) { fired.push_back(s); }));
  // Only one alert can be registered. Had this second one replaced or joined the first, its
  // threshold of 10 would be crossed by the reservation of 79 and its callback would fail the
  // test.
  EXPECT_FALSE(budget.set_threshold_alert(0.1, [&](const BudgetSnapshot&) { ADD_FAILURE(); }));
  // The threshold is 0.8 × 100 = 80 and counts as crossed when it is reached: 79 stays silent, one
  // more fires.
  ASSERT_TRUE(budget.try_reserve(79));
  EXPECT_TRUE(fired.empty());
  ASSERT_TRUE(budget.try_reserve(1));
  ASSERT_EQ(fired.size(), 1u);
  // The callback sees the ledger with the crossing reservation already included.
  EXPECT_EQ(fired[0], (BudgetSnapshot{100, 80, 0}));
  // A commit past the allocation crosses again; the alert stays spent.
  EXPECT_EQ(budget.commit(50), (BudgetTracker::Amounts{50, 80}));
  // With 80 reserved and 50 committed the sum is 130 of 100, so even a reservation of zero is
  // refused.
  EXPECT_FALSE(budget.try_reserve(0));
  EXPECT_EQ(fired.size(), 1u);
}

TEST(BudgetTracker, ConcurrentReservationsNeverPassTheAllocation) {
  // The threads together ask for roughly 8 × 5000 × 4 = 160000, more than this, so the run also
  // goes through refusals near the limit.
  constexpr std::uint64_t kAllocated = 100000;
  BudgetTracker budget(kAllocated);
  // Atomic because the alert runs on whichever thread makes the crossing.
  std::atomic<int> alerts{0};
  budget.set_threshold_alert(0.5, [&](const BudgetSnapshot&) { ++alerts; });
  std::atomic<std::uint64_t> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied since the loop variable changes; the rest is captured by
    // reference and outlives the threads because they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Amounts run from 1 to 7, and the thread number shifts the cycle so that threads ask for
        // different sizes at the same step.
        const std::uint64_t amount = 1 + (i + t) % 7;
        if (budget.try_reserve(amount)) granted += amount;
        if (i % 3 == 0) budget.commit(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  const BudgetSnapshot s = budget.snapshot();
  // Equality with the sum of granted amounts shows that no update was lost, and also that a commit
  // leaves the reserved amount alone.
  EXPECT_EQ(s.reserved, granted.load());
  // Among the 5000 steps from 0 to 4999, 1667 are divisible by three, and no commit is refused for
  // lack of budget.
  EXPECT_EQ(s.committed, 8u * 1667u);
  EXPECT_EQ(alerts.load(), 1);
}

TEST(UnifiedBudgetTracker, UsagePastTheAllocationIsRecorded) {
  UnifiedBudgetTracker tracker(priced(), 500000);  // half a dollar
  // 100 × 0.001 + 100 × 0.002 = 0.3 USD, which leaves 0.2 of the 0.5.
  auto first = tracker.record_usage("gpt-4o", 100, 100, 200);  // 0.3 USD
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->budget_remaining_usd, 0.2);
  EXPECT_EQ(first->total_tokens, 200u);
  auto second = tracker.record_usage("gpt-4o", 100, 100, 200);
  ASSERT_TRUE(second);
  // The total is now 0.6 USD of 0.5. The call still succeeds because the usage has already
  // happened; the remainder stops at zero instead of going to -0.1, while the ledger keeps the
  // full 600000.
  EXPECT_EQ(second->budget_remaining_usd, 0.0);
  EXPECT_EQ(tracker.budget().snapshot().committed, 600000u);
  // This config has no default pricing, so usage of an unlisted model cannot be priced and is
  // refused.
  EXPECT_FALSE(tracker.record_usage("unknown", 1, 1, 2));
}

}  // namespace
}  // namespace verided::pellix::llm
