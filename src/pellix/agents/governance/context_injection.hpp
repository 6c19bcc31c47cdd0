// Context injection: which of the context keys a parent agent sees are handed to a child.
// Deterministic injection gives exactly the keys the child requires (all of which the parent
// must see), semantic injection the parent's keys whose relevance reaches a threshold, and
// fallback injection every parent key. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

using executor::OrchestrationError;

enum class InjectionMethod : std::uint8_t { Deterministic, Semantic, Fallback };

// "deterministic", "semantic", "fallback".
std::string_view injection_method_name(InjectionMethod method);

struct InjectionResult {
  std::vector<std::string> selected_keys;
  std::vector<std::string> excluded_keys;
  InjectionMethod method = InjectionMethod::Fallback;
  friend bool operator==(const InjectionResult&, const InjectionResult&) = default;
};

// The required keys in their order (duplicates kept), the other parent keys excluded; fails
// with required-context-keys-missing naming every required key the parent cannot see.
Result<InjectionResult, OrchestrationError> inject_deterministic(const std::vector<std::string>& parent_visible_keys,
                                                                 const std::vector<std::string>& required_keys);
// Keys scoring at least `threshold` (a missing score is 0.0); a threshold that is no finite
// number or is below zero gives the fallback result.
InjectionResult inject_semantic(const std::vector<std::string>& parent_visible_keys,
                                const std::unordered_map<std::string, double>& relevance_scores, double threshold);
InjectionResult inject_fallback(const std::vector<std::string>& parent_visible_keys);

}  // namespace verided::pellix::agents
