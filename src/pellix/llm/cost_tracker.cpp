/*
 * Prices an LLM call, admits it against an optional limit and only then counts it. A call flows
 * from the price lookup through the conversion to microdollars into a compare-and-swap on the
 * running total; the token counters, the metrics and the record list follow once that swap
 * succeeds. The unified tracker runs the same pricing first and commits the resulting cost to a
 * second ledger. The counters and the list are updated separately, so a concurrent reader can see
 * a total whose record is not there yet.
 */
#include "pellix/llm/cost_tracker.hpp"

#include <cmath>
#include <limits>

#include "core/saturating.hpp"
#include "pellix/llm/cost.hpp"
#include "pellix/llm/llm_metrics.hpp"

namespace verided::pellix::llm {

namespace {

// The limit in microdollars, cut toward zero: negative gives 0, beyond 2^64 - 1 saturates.
std::uint64_t limit_microdollars(double usd) {
  // A very large limit can overflow to infinity here; the saturating test below catches it.
  const double micros = usd * 1'000'000.0;
  // Written as a negated test so that NaN also gives 0.
  if (!(micros > 0)) return 0;
  // The constant is 2^64; casting a double that large to the integer type would be undefined.
  if (micros >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(micros);
}

}  // namespace

Result<ModelPricing, CostError> CostConfig::pricing_for(std::string_view model) const {
  if (auto it = models.find(model); it != models.end()) return it->second;
  if (default_pricing) return *default_pricing;
  return unexpected(CostError{CostError::UnknownModel{std::string(model)}});
}

Result<CostRecord, CostError> CostTracker::record(std::string_view model, std::uint64_t prompt_tokens,
                                                  std::uint64_t completion_tokens) {
  auto pricing = config_.pricing_for(model);
  if (!pricing) return unexpected(std::move(pricing.error()));
  const double cost = static_cast<double>(prompt_tokens) * pricing->prompt_price_per_token +
                      static_cast<double>(completion_tokens) * pricing->completion_price_per_token;
  auto micros = cost::request_cost_microdollars(cost);
  if (!micros) return unexpected(std::move(micros.error()));

  if (const auto& limit = config_.budget_limit_usd) {
    if (!std::isfinite(*limit)) return unexpected(CostError{CostError::NotRepresentable{"configured budget limit", *limit}});
    const std::uint64_t cap = limit_microdollars(*limit);
    std::uint64_t current = total_cost_.load(std::memory_order_relaxed);
    // A failed swap reloads current, so the limit is tested again against the newest total. With a
    // cap of 1,000,000 and a total of 900,000, a call of 100,000 lands on the cap and passes,
    // while 100,001 is refused.
    for (;;) {
      // A wrapped sum would look small and slip under the cap.
      const std::uint64_t next = core::saturating_add(current, *micros);
      if (next > cap) {
        return unexpected(CostError{CostError::BudgetExceeded{static_cast<double>(next) / 1'000'000.0, *limit}});
      }
      if (total_cost_.compare_exchange_weak(current, next, std::memory_order_relaxed)) break;
    }
  } else {
    // Saturating like every sum of money here.
    std::uint64_t current = total_cost_.load(std::memory_order_relaxed);
    while (!total_cost_.compare_exchange_weak(current, core::saturating_add(current, *micros),
                                              std::memory_order_relaxed)) {
    }
  }
  prompt_tokens_.fetch_add(prompt_tokens, std::memory_order_relaxed);
  completion_tokens_.fetch_add(completion_tokens, std::memory_order_relaxed);
  requests_.fetch_add(1, std::memory_order_relaxed);

  // The record keeps the unrounded USD cost, while the total has grown by the rounded
  // microdollars.
  CostRecord record{std::string(model), prompt_tokens, completion_tokens, cost,
                    std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  llm_metrics::record_usage(model, prompt_tokens, completion_tokens, *micros);
  std::lock_guard lock(records_mu_);
  records_.push_back(record);
  return record;
}

bool CostTracker::is_over_budget() const {
  const auto& limit = config_.budget_limit_usd;
  if (!limit) return false;
  const std::uint64_t cap = std::isfinite(*limit) ? limit_microdollars(*limit) : 0;
  // Landing exactly on the cap is not over budget, matching the test in record().
  return cap < total_cost_microdollars();
}

std::optional<double> CostTracker::remaining_budget_usd() const {
  const auto& limit = config_.budget_limit_usd;
  if (!limit) return std::nullopt;
  const std::uint64_t cap = std::isfinite(*limit) ? limit_microdollars(*limit) : 0;
  const std::uint64_t total = total_cost_microdollars();
  // The comparison also keeps the unsigned subtraction from wrapping; total is read once, so both
  // use the same value.
  return total < cap ? static_cast<double>(cap - total) / 1'000'000.0 : 0.0;
}

void CostTracker::reset() {
  total_cost_.store(0, std::memory_order_relaxed);
  prompt_tokens_.store(0, std::memory_order_relaxed);
  completion_tokens_.store(0, std::memory_order_relaxed);
  requests_.store(0, std::memory_order_relaxed);
  std::lock_guard lock(records_mu_);
  records_.clear();
}

std::vector<CostRecord> CostTracker::records() const {
  std::lock_guard lock(records_mu_);
  return records_;
}

Result<UnifiedCostRecord, CostError> UnifiedBudgetTracker::record_usage(std::string_view model,
                                                                        std::uint64_t prompt_tokens,
                                                                        std::uint64_t completion_tokens,
                                                                        std::uint64_t total_tokens) {
  auto recorded = costs_.record(model, prompt_tokens, completion_tokens);
  if (!recorded) return unexpected(std::move(recorded.error()));
  // Converts the same double that record() converted, so both ledgers grow by the same amount.
  auto micros = cost::request_cost_microdollars(recorded->cost);
  if (!micros) return unexpected(std::move(micros.error()));
  budget_.commit(*micros);
  return UnifiedCostRecord{recorded->model,  prompt_tokens, completion_tokens, total_tokens, recorded->cost,
                           static_cast<double>(budget_.remaining()) / 1'000'000.0};
}

}  // namespace verided::pellix::llm
