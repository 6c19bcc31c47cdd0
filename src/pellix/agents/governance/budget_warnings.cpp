/*
 * Rates budget usage against two thresholds and splits a budget among children. evaluate_budget
 * tests from the most to the least severe zone and answers nothing only when usage lies below both
 * thresholds; input it cannot judge counts as exhausted. The two allocators share one request
 * check, then hand out fractions that add up to 1 - reserve_pct, apart from rounding. The
 * functions keep no state between calls.
 */
#include "pellix/agents/governance/budget_warnings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::pellix::agents {

namespace {

using core::text_forms::float_display;

bool usable_threshold(double t) { return t >= 0.0 && t <= 1.0; }  // NaN fails both

BudgetWarning budget_warning(std::string_view dimension, std::string message, std::optional<std::string> node_id,
                             double usage, double threshold, BudgetWarningZone zone) {
  return BudgetWarning{std::string(dimension), std::move(message), std::move(node_id), usage, threshold, zone};
}

OrchestrationError invalid_allocation(std::string text) {
  return OrchestrationError::with_text(OrchestrationError::Kind::InvalidAllocation, std::move(text));
}

// The checks both allocators make, in their order.
Result<void, OrchestrationError> check_allocation_request(std::size_t children, double reserve_pct) {
  // Both allocators rely on this refusal, since they divide by the child count or by a sum over
  // the children.
  if (children == 0) return unexpected(invalid_allocation("at least one child required"));
  // NaN compares false against both bounds of the range test below, so without this check it would
  // pass as a valid reserve.
  if (!std::isfinite(reserve_pct)) {
    return unexpected(invalid_allocation("reserve_pct must be finite, got " + float_display(reserve_pct)));
  }
  if (reserve_pct < 0.0 || reserve_pct > 0.5) {
    return unexpected(invalid_allocation("reserve_pct must be in [0.0, 0.5], got " + float_display(reserve_pct)));
  }
  return {};
}

double complexity_weight(double score) {
  // Non-finite scores get the floor, so infinity weighs 0.01 while 3.0 is clamped to 1.0. The
  // positive floor also keeps the total in allocate_weighted above zero, even when all scores are
  // 0.
  if (!std::isfinite(score)) return 0.01;
  return std::clamp(score, 0.01, 1.0);
}

}  // namespace

std::optional<BudgetWarning> evaluate_budget(std::string_view dimension, double usage,
                                             const BudgetWarningConfig& config, std::optional<std::string> node_id) {
  const double flag = config.flag_threshold;
  const double hold = config.hold_threshold;
  // Thresholds are judged before usage, so a bad configuration reports Exhausted even at a usage
  // of 0.0 and cannot pass silently as no warning.
  if (!usable_threshold(flag) || !usable_threshold(hold)) {
    return budget_warning(dimension,
                          fmt::format("{} budget thresholds are unusable (flag: {}, hold: {}); usable range is [0.0, 1.0]",
                                      dimension, float_display(flag), float_display(hold)),
                          std::move(node_id), usage, 1.0, BudgetWarningZone::Exhausted);
  }
  if (!std::isfinite(usage)) {
    return budget_warning(dimension, fmt::format("{} budget usage is non-finite ({})", dimension, float_display(usage)),
                          std::move(node_id), usage, 1.0, BudgetWarningZone::Exhausted);
  }
  if (usage >= 1.0) {
    return budget_warning(dimension, fmt::format("{} budget exhausted ({:.1f}%)", dimension, usage * 100.0),
                          std::move(node_id), usage, 1.0, BudgetWarningZone::Exhausted);
  }
  // Hold is tested before flag: with flag 0.8 and hold 0.95, a usage of 0.96 is Held and 0.9 is
  // Flagged. If hold is at or below flag, Flagged cannot occur. The zone follows the unrounded
  // usage, so 0.9996 prints as 100.0% and is still Held.
  if (usage >= hold) {
    return budget_warning(dimension,
                          fmt::format("{} budget at {:.1f}% (hold threshold: {:.1f}%)", dimension, usage * 100.0,
                                      hold * 100.0),
                          std::move(node_id), usage, hold, BudgetWarningZone::Held);
  }
  if (usage >= flag) {
    return budget_warning(dimension,
                          fmt::format("{} budget at {:.1f}% (flag threshold: {:.1f}%)", dimension, usage * 100.0,
                                      flag * 100.0),
                          std::move(node_id), usage, flag, BudgetWarningZone::Flagged);
  }
  return std::nullopt;
}

Result<std::vector<ChildAllocation>, OrchestrationError> allocate_equal(const std::vector<std::string>& child_ids,
                                                                        double reserve_pct) {
  if (auto ok = check_allocation_request(child_ids.size(), reserve_pct); !ok) return unexpected(ok.error());
  // Four children with a reserve of 0.2 get 0.8 / 4 = 0.2 each. Repeated ids are not merged; each
  // occurrence gets its own share.
  const double share = (1.0 - reserve_pct) / static_cast<double>(child_ids.size());
  std::vector<ChildAllocation> out;
  out.reserve(child_ids.size());
  for (const auto& id : child_ids) out.push_back({id, share, share});
  return out;
}

Result<std::vector<ChildAllocation>, OrchestrationError> allocate_weighted(
    const std::vector<std::pair<std::string, double>>& children, double reserve_pct) {
  if (auto ok = check_allocation_request(children.size(), reserve_pct); !ok) return unexpected(ok.error());
  double total = 0;
  for (const auto& child : children) total += complexity_weight(child.second);
  std::vector<ChildAllocation> out;
  out.reserve(children.size());
  for (const auto& [id, score] : children) {
    // Scores 0.3 and 0.9 with a reserve of 0.1 total 1.2, giving 0.3 / 1.2 * 0.9 = 0.225 and
    // 0.675, which together make 0.9.
    const double share = complexity_weight(score) / total * (1.0 - reserve_pct);
    out.push_back({id, share, share});
  }
  return out;
}

}  // namespace verided::pellix::agents
