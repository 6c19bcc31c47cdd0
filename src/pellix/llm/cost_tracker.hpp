// CostTracker prices each LLM call by model, keeps running totals in atomic counters,
// refuses a call that would take the total past an optional budget limit, keeps the list
// of per-call records, and counts tokens and cost into the process-wide metrics.
// UnifiedBudgetTracker prices a call with its cost tracker and commits the cost to its
// budget ledger.
//
// Thread safety: shared between threads without a global lock. Counters change only by
// atomic operations (a compare-and-swap loop where the limit must hold at the moment of
// the change); the record list has its own lock, taken only to append, clear or copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "pellix/llm/budget_tracker.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm {

struct ModelPricing {
  double prompt_price_per_token = 0;  // USD
  double completion_price_per_token = 0;
  friend bool operator==(const ModelPricing&, const ModelPricing&) = default;
};

struct CostConfig {
  std::map<std::string, ModelPricing, std::less<>> models;
  std::optional<ModelPricing> default_pricing;
  std::optional<double> budget_limit_usd;

  // The model's own pricing (exact, case-sensitive name), else the default, else
  // "unknown model with no default pricing: {model}".
  Result<ModelPricing, CostError> pricing_for(std::string_view model) const;
};

struct CostRecord {
  std::string model;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  double cost = 0;  // USD
  core::UtcNanos timestamp{};
  friend bool operator==(const CostRecord&, const CostRecord&) = default;
};

class CostTracker {
 public:
  explicit CostTracker(CostConfig config) : config_(std::move(config)) {}

  // Prices the call and counts it. A failure (an unpriced model, a cost or limit with no
  // microdollar value, the limit exceeded) changes no counter, metric or record.
  Result<CostRecord, CostError> record(std::string_view model, std::uint64_t prompt_tokens,
                                       std::uint64_t completion_tokens);
  // Zeroes the counters one by one, then clears the records.
  void reset();

  std::uint64_t total_cost_microdollars() const { return total_cost_.load(std::memory_order_relaxed); }
  double total_cost_usd() const { return static_cast<double>(total_cost_microdollars()) / 1'000'000.0; }
  std::uint64_t total_prompt_tokens() const { return prompt_tokens_.load(std::memory_order_relaxed); }
  std::uint64_t total_completion_tokens() const { return completion_tokens_.load(std::memory_order_relaxed); }
  std::uint64_t request_count() const { return requests_.load(std::memory_order_relaxed); }
  // Against the limit in whole microdollars (a limit that is not finite counts as 0):
  // whether the total has passed it (false without a limit), and what it leaves in USD
  // (none without a limit, 0 once reached).
  bool is_over_budget() const;
  std::optional<double> remaining_budget_usd() const;
  std::vector<CostRecord> records() const;
  const CostConfig& config() const { return config_; }

 private:
  CostConfig config_;
  std::atomic<std::uint64_t> total_cost_{0};
  std::atomic<std::uint64_t> prompt_tokens_{0};
  std::atomic<std::uint64_t> completion_tokens_{0};
  std::atomic<std::uint64_t> requests_{0};
  mutable std::mutex records_mu_;
  std::vector<CostRecord> records_;
};

struct UnifiedCostRecord {
  std::string model;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  double cost_usd = 0;
  double budget_remaining_usd = 0;
  friend bool operator==(const UnifiedCostRecord&, const UnifiedCostRecord&) = default;
};

class UnifiedBudgetTracker {
 public:
  UnifiedBudgetTracker(CostConfig config, std::uint64_t allocated_microdollars)
      : costs_(std::move(config)), budget_(allocated_microdollars) {}

  // Prices the call, commits its cost to the budget (past the allocation too) and runs the
  // budget's alert check.
  Result<UnifiedCostRecord, CostError> record_usage(std::string_view model, std::uint64_t prompt_tokens,
                                                    std::uint64_t completion_tokens, std::uint64_t total_tokens);

  CostTracker& costs() { return costs_; }
  BudgetTracker& budget() { return budget_; }

 private:
  CostTracker costs_;
  BudgetTracker budget_;
};

}  // namespace verided::pellix::llm
