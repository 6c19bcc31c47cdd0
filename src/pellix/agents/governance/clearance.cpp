/*
 * Clearance decisions rest on the numeric order of the levels: grants keep the maximum, and access
 * checks compare the held level with the required one. Context keys get their required level from
 * pattern rules tried in order.
 */
#include "pellix/agents/governance/clearance.hpp"

#include <algorithm>
#include <array>

namespace verided::pellix::agents {

namespace {

// Indexed by the enumerators' values, so the order must match ClearanceLevel in both conversions.
constexpr std::array<std::string_view, 5> kClearanceNames = {"public", "restricted", "confidential", "secret",
                                                             "top_secret"};

}  // namespace

std::string_view clearance_level_name(ClearanceLevel level) {
  return kClearanceNames[static_cast<std::size_t>(level)];
}

std::optional<ClearanceLevel> clearance_level_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kClearanceNames.size(); ++i) {
    if (kClearanceNames[i] == name) return static_cast<ClearanceLevel>(i);
  }
  return std::nullopt;
}

void ClearanceEnforcer::set_clearance(const core::Uuid& agent, ClearanceLevel level) {
  // An absent entry starts as Public, the lowest level, so the maximum is the new level.
  levels_.upsert(agent.to_string(), [level](ClearanceLevel& held) { held = std::max(held, level); });
}

std::optional<ClearanceLevel> ClearanceEnforcer::get_clearance(const core::Uuid& agent) const {
  return levels_.get(agent.to_string());
}

Result<void, OrchestrationError> ClearanceEnforcer::check_access(const core::Uuid& agent,
                                                                 ClearanceLevel required) const {
  const auto held = get_clearance(agent);
  const auto required_code = static_cast<std::uint8_t>(required);
  // A missing entry is refused even when only Public is required; it does not count as the lowest
  // level.
  if (!held) return unexpected(OrchestrationError::clearance_not_established(agent, required_code));
  if (*held < required) {
    return unexpected(OrchestrationError::clearance_violation(static_cast<std::uint8_t>(*held), required_code));
  }
  return {};
}

bool classification_pattern_matches(std::string_view pattern, std::string_view key) {
  if (pattern == "*") return true;
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return key == pattern;
  // For "ab*ba" the parts are "ab" and "ba". The key "aba" starts and ends with them but has 3
  // bytes where 4 are needed, so it does not match; "abba" does.
  const auto prefix = pattern.substr(0, star);
  const auto suffix = pattern.substr(star + 1);
  // Prefix and suffix may not share characters of the key.
  return key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix);
}

ClearanceLevel ClassificationPolicy::classify(std::string_view key) const {
  // Position decides, not precision: with "a*" listed before "ab*", the key "abc" gets the level
  // of "a*". Narrow rules must therefore come before broad ones.
  for (const auto& rule : rules_) {
    if (classification_pattern_matches(rule.pattern, key)) return rule.level;
  }
  return default_level_;
}

}  // namespace verided::pellix::agents
