// Policy records: a policy is an identified, versioned, named, ordered list of rules (role,
// attribute or custom expression) with one combination strategy; it travels as one JSON
// document. The evaluation context is the request that policies and expressions are
// evaluated against. Plain values with no shared state; copies are independent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"

namespace verided::enterprise::policy {

struct RbacRule {
  std::string role;
  std::string resource;
  std::string action;
};

struct AbacRule {
  std::string attribute;
  core::Value value;
  std::string resource;
};

struct CustomRule {
  std::string expression;
};

using PolicyRule = std::variant<RbacRule, AbacRule, CustomRule>;

enum class PolicyCombination : std::uint8_t { AllMustPass, AnyMustPass, MajorityPass };
inline constexpr std::array<std::string_view, 3> kCombinationTexts = {"all_must_pass", "any_must_pass",
                                                                      "majority_pass"};
std::string_view combination_text(PolicyCombination c);
std::optional<PolicyCombination> parse_combination(std::string_view text);

struct Policy {
  std::string id;
  std::string version = "1.0";
  std::string name;
  std::optional<std::string> description;
  std::vector<PolicyRule> rules;
  PolicyCombination combination = PolicyCombination::AllMustPass;
  core::UtcNanos created_at{};
  core::UtcNanos updated_at{};

  // Version "1.0", no rules, all_must_pass, both timestamps from one reading of the clock.
  static Policy make(std::string id, std::string name);
  Policy with_version(std::string v) &&;
  Policy with_description(std::string d) &&;
  Policy with_rule(PolicyRule rule) &&;
};

// One policy from its JSON document; the reader's message (with its position) on failure.
Result<Policy, std::string> read_policy_json(std::string_view text);

struct EvaluationUser {
  std::string user_id;
  std::vector<std::string> roles;  // in the order added; duplicates kept
  core::ValueMap attributes;

  static EvaluationUser make(std::string user_id);
  EvaluationUser with_role(std::string role) &&;
  EvaluationUser with_attribute(std::string_view name, core::Value value) &&;
};

struct EvaluationContext {
  EvaluationUser user;
  std::string resource;
  std::string action;
  core::ValueMap environment;

  static EvaluationContext make(EvaluationUser user, std::string resource, std::string action);
  EvaluationContext with_environment(std::string_view key, core::Value value) &&;
};

}  // namespace verided::enterprise::policy
