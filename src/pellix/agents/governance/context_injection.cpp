/*
 * Splits a parent's visible context keys into selected and excluded ones: by an explicit required
 * list, by relevance score, or by selecting everything. Each result names the method that actually
 * ran, so a semantic request with an unusable threshold comes back as Fallback.
 */
#include "pellix/agents/governance/context_injection.hpp"

#include <cmath>
#include <unordered_set>

namespace verided::pellix::agents {

std::string_view injection_method_name(InjectionMethod method) {
  switch (method) {
    case InjectionMethod::Deterministic: return "deterministic";
    case InjectionMethod::Semantic: return "semantic";
    case InjectionMethod::Fallback: return "fallback";
  }
  return "fallback";
}

Result<InjectionResult, OrchestrationError> inject_deterministic(const std::vector<std::string>& parent_visible_keys,
                                                                 const std::vector<std::string>& required_keys) {
  // The set holds views into the argument's strings, which stay unchanged during the call.
  const std::unordered_set<std::string_view> visible(parent_visible_keys.begin(), parent_visible_keys.end());
  std::vector<std::string> missing;
  for (const auto& key : required_keys) {
    if (!visible.contains(key)) missing.push_back(key);
  }
  // Failing only after the loop lets the error name all the missing keys at once.
  if (!missing.empty()) return unexpected(OrchestrationError::required_context_keys_missing(std::move(missing)));

  const std::unordered_set<std::string_view> required(required_keys.begin(), required_keys.end());
  // Selected keys keep the order of the required list, excluded ones that of the parent: visible
  // a, b, c with required c, a gives selected c, a and excluded b.
  InjectionResult result{required_keys, {}, InjectionMethod::Deterministic};
  for (const auto& key : parent_visible_keys) {
    if (!required.contains(key)) result.excluded_keys.push_back(key);
  }
  return result;
}

InjectionResult inject_semantic(const std::vector<std::string>& parent_visible_keys,
                                const std::unordered_map<std::string, double>& relevance_scores, double threshold) {
  // NaN needs the isfinite test: it is not below zero, and every later score comparison with it
  // would be false, excluding all keys.
  if (!std::isfinite(threshold) || threshold < 0.0) return inject_fallback(parent_visible_keys);
  InjectionResult result{{}, {}, InjectionMethod::Semantic};
  for (const auto& key : parent_visible_keys) {
    const auto it = relevance_scores.find(key);
    // A key without a score counts as 0.0, so it is selected only when the threshold is zero.
    const double score = it == relevance_scores.end() ? 0.0 : it->second;
    (score >= threshold ? result.selected_keys : result.excluded_keys).push_back(key);
  }
  return result;
}

InjectionResult inject_fallback(const std::vector<std::string>& parent_visible_keys) {
  return InjectionResult{parent_visible_keys, {}, InjectionMethod::Fallback};
}

}  // namespace verided::pellix::agents
