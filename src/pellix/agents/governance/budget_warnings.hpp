// Budget grading and envelope division: two pure functions of the planning layer's budget
// handling, neither keeping state.
//
// evaluate_budget grades the usage of one budget dimension against a flag and a hold
// threshold. It never reports an error: unusable thresholds or a usage that is no number
// fail closed as an Exhausted warning.
//
// allocate_equal / allocate_weighted divide a parent's envelope among its children, keeping
// `reserve_pct` for the parent; the children's ratios add up to 1 - reserve_pct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

using executor::OrchestrationError;

struct BudgetWarningConfig {
  double flag_threshold = 0.80;  // fractions of the budget
  double hold_threshold = 0.95;
};

enum class BudgetWarningZone : std::uint8_t { Flagged, Held, Exhausted };

struct BudgetWarning {
  std::string dimension;
  std::string message;
  std::optional<std::string> node_id;
  double usage_pct = 0;  // a fraction, as given (1.0 = the whole budget)
  double threshold = 0;  // the threshold crossed; 1.0 for Exhausted
  BudgetWarningZone zone = BudgetWarningZone::Flagged;
};

std::optional<BudgetWarning> evaluate_budget(std::string_view dimension, double usage_pct,
                                             const BudgetWarningConfig& config,
                                             std::optional<std::string> node_id = std::nullopt);

// How a parent's budget is split among its children: the share the parent keeps back, the
// smallest child budget worth allocating, and whether complexity weights the split. The
// allocators below take their reserve as an argument; a policy is carried with the
// configurations that name these settings.
struct BudgetPolicy {
  double default_reserve_pct = 0.05;
  double min_child_budget_dollars = 0.01;
  bool complexity_weight_enabled = true;
  friend bool operator==(const BudgetPolicy&, const BudgetPolicy&) = default;
};

struct ChildAllocation {
  std::string child_id;
  double financial_ratio = 0;  // fractions of the parent envelope; always equal
  double temporal_ratio = 0;
  friend bool operator==(const ChildAllocation&, const ChildAllocation&) = default;
};

// Each child gets (1 - reserve_pct) / n, in the order of the ids.
Result<std::vector<ChildAllocation>, OrchestrationError> allocate_equal(const std::vector<std::string>& child_ids,
                                                                        double reserve_pct);
// Each child gets its weight's share of 1 - reserve_pct; a weight is the complexity score
// clamped to [0.01, 1.0], 0.01 for a score that is no finite number. Input order.
Result<std::vector<ChildAllocation>, OrchestrationError> allocate_weighted(
    const std::vector<std::pair<std::string, double>>& children, double reserve_pct);

}  // namespace verided::pellix::agents
