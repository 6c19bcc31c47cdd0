// Attribute-based access control: a policy applies to a request when its optional action
// matches and all its attribute conditions hold; an evaluator turns the applicable policies
// into a decision under its strategy, and denies when none applies. A policy with neither
// an action nor a condition applies to nothing ("unconstrained") and can be listed so that
// callers warn about it. Evaluation never fails and is read-only: any number of
// evaluations may run at once; `add_policy` needs exclusive access, which the owner grants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::enterprise::abac {

enum class AbacOperator : std::uint8_t {
  Equals,
  NotEquals,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  GreaterThan,
  GreaterThanOrEqual,
  LessThan,
  LessThanOrEqual,
  InList,
  NotInList,
  RegexMatch,
  Between,
  IsNull,
  IsNotNull
};

// "equals", ..., "is_not_null"; parsing is exact and case-sensitive.
std::string_view operator_text(AbacOperator op);
std::optional<AbacOperator> parse_operator(std::string_view text);

// The tolerant equality of the operators (and of the policy expression language): numbers
// of mixed kinds within 1e-10, texts by bytes; arrays, objects and bytes equal nothing.
bool abac_values_equal(const core::Value& a, const core::Value& b);

// Whether the request's value satisfies the operator against the expected value.
bool evaluate_operator(AbacOperator op, const core::Value& actual, const core::Value& expected);

struct AbacCondition {
  std::string attribute;
  core::Value value;
  AbacOperator op = AbacOperator::Equals;
};

enum class AbacEffect : std::uint8_t { Allow, Deny };
std::string_view effect_text(AbacEffect effect);  // "Allow", "Deny"

enum class AbacMatch : std::uint8_t { Applicable, NotApplicable, Unconstrained };

struct AbacPolicy {
  std::string id;
  std::string description;
  std::vector<AbacCondition> subject_conditions;
  std::vector<AbacCondition> resource_conditions;
  std::vector<AbacCondition> environment_conditions;
  // "*" covers every action; absent means any action.
  std::optional<std::string> action;
  AbacEffect effect = AbacEffect::Deny;

  bool is_unconstrained() const;
  AbacMatch match_request(const core::ValueMap& subject, const core::ValueMap& resource, std::string_view action,
                          const core::ValueMap& environment) const;
};

enum class AbacStrategy : std::uint8_t { FirstApplicable, DenyOverride };

struct AbacEvaluation {
  bool allowed = false;
  std::optional<AbacEffect> effect;
  std::optional<std::string> matched_policy_id;
  std::string reason;
};

class AbacEvaluator {
 public:
  explicit AbacEvaluator(std::vector<AbacPolicy> policies = {}, AbacStrategy strategy = AbacStrategy::FirstApplicable)
      : policies_(std::move(policies)), strategy_(strategy) {}

  void add_policy(AbacPolicy policy) { policies_.push_back(std::move(policy)); }
  std::size_t policy_count() const { return policies_.size(); }
  const std::vector<AbacPolicy>& policies() const { return policies_; }
  AbacStrategy strategy() const { return strategy_; }
  std::vector<std::string> unconstrained_policy_ids() const;

  AbacEvaluation evaluate(const core::ValueMap& subject, const core::ValueMap& resource, std::string_view action,
                          const core::ValueMap& environment) const;

 private:
  AbacEvaluation first_applicable(const core::ValueMap& subject, const core::ValueMap& resource,
                                  std::string_view action, const core::ValueMap& environment) const;
  AbacEvaluation deny_override(const core::ValueMap& subject, const core::ValueMap& resource,
                               std::string_view action, const core::ValueMap& environment) const;

  std::vector<AbacPolicy> policies_;
  AbacStrategy strategy_;
};

}  // namespace verided::enterprise::abac
