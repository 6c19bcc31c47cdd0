// Clearance levels, the per-agent clearance table and the classification of context keys.
//
// ClearanceEnforcer keeps one level per agent. A level only ever rises: setting a lower one
// than the agent holds is silently ignored, so concurrent grants settle on the highest of
// them whatever order they land in.
//
// ClassificationPolicy answers the level a context key requires from an ordered list of
// patterns and a default.
//
// Thread safety: the enforcer may be shared and called from any thread (one reader-writer
// lock per shard of its map). A policy is a plain value, read-only after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

using executor::OrchestrationError;

// Ordered: a higher level may read everything classified at or below it.
enum class ClearanceLevel : std::uint8_t { Public = 0, Restricted = 1, Confidential = 2, Secret = 3, TopSecret = 4 };

// "public", "restricted", "confidential", "secret", "top_secret".
std::string_view clearance_level_name(ClearanceLevel level);
// The inverse of clearance_level_name; nothing for another text.
std::optional<ClearanceLevel> clearance_level_from_name(std::string_view name);

class ClearanceEnforcer {
 public:
  // Stores the level for an agent without one, else the higher of the held and the new.
  void set_clearance(const core::Uuid& agent, ClearanceLevel level);
  std::optional<ClearanceLevel> get_clearance(const core::Uuid& agent) const;
  // Granted when the agent holds `required` or more; otherwise the clearance-not-established
  // error (no level stored) or the clearance-violation error (a lower level).
  Result<void, OrchestrationError> check_access(const core::Uuid& agent, ClearanceLevel required) const;
  std::size_t agent_count() const { return levels_.size(); }

 private:
  core::ShardedMap<ClearanceLevel> levels_;  // by hyphenated agent id
};

struct ClassificationRule {
  // A literal key, or a prefix and a suffix around the first "*" (later stars are literal).
  std::string pattern;
  ClearanceLevel level = ClearanceLevel::Public;
};

class ClassificationPolicy {
 public:
  ClassificationPolicy(std::vector<ClassificationRule> rules, ClearanceLevel default_level)
      : rules_(std::move(rules)), default_level_(default_level) {}

  // The level of the first rule whose pattern matches `key` (bytes, case-sensitive), else
  // the default.
  ClearanceLevel classify(std::string_view key) const;
  ClearanceLevel level_for(std::string_view key) const { return classify(key); }

  const std::vector<ClassificationRule>& rules() const { return rules_; }
  ClearanceLevel default_level() const { return default_level_; }

 private:
  std::vector<ClassificationRule> rules_;
  ClearanceLevel default_level_;
};

// The same classification under the name the supervisor's side uses for it.
using ContextKeyClassification = ClassificationPolicy;

// Whether `key` matches `pattern` under the rule of ClassificationRule.
bool classification_pattern_matches(std::string_view pattern, std::string_view key);

}  // namespace verided::pellix::agents
