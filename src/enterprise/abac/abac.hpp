// Attribute-based access control: a policy applies to a request when its optional action
// matches and all its attribute conditions hold; an evaluator turns the applicable policies
// into a decision under its strategy, and denies when none applies. A policy with neither
// an action nor a condition applies to nothing ("unconstrained") and can be listed so that
// callers warn about it. Evaluation never fails and is read-only: any number of
// evaluations may run at once; `add_policy` needs exclusive access, which the owner grants.
//
// Conditions are three-valued. One that reads a missing attribute, a NaN or a value of a
// kind its operator does not compare is indeterminate rather than false, so a negative
// operator (`not_equals`, `not_contains`, `not_in_list`) cannot be satisfied by leaving an
// attribute out or sending it as another kind. An indeterminate policy never allows; one
// that would deny denies.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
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

// "equals", ..., "is_not_null".
std::string_view operator_text(AbacOperator op);
// The words an operator may be written as: each operator's text and its short forms ("eq",
// "==", "gt", ">=", "in", "regex", ...). A word is read as setting words are (case,
// surrounding white space and the separators "-", "_", " " folded), so every caller
// (the node, the Python classes) reads one spelling as the same operator.
std::span<const std::string_view> operator_words();
std::optional<AbacOperator> parse_operator(std::string_view text);

// A three-valued answer. Indeterminate carries a phrase saying why, worded to follow the
// name of the value tested ("is missing", "is NaN", ...).
struct Truth {
  enum class Kind : std::uint8_t { False, True, Indeterminate };
  Kind kind = Kind::False;
  std::string why;  // Indeterminate only

  static Truth of(bool holds) { return {holds ? Kind::True : Kind::False, {}}; }
  static Truth indeterminate(std::string why) { return {Kind::Indeterminate, std::move(why)}; }
  bool is_true() const { return kind == Kind::True; }
  bool is_false() const { return kind == Kind::False; }
  bool is_indeterminate() const { return kind == Kind::Indeterminate; }
};

// Kleene's connectives: NOT keeps an indeterminate answer; false AND anything is false and
// true OR anything is true; otherwise an indeterminate side makes the result indeterminate
// (with the left side's reason when both are).
Truth truth_not(Truth t);
Truth truth_and(Truth left, Truth right);
Truth truth_or(Truth left, Truth right);

// The tolerant equality of the operators (and of the policy expression language): numbers
// of mixed kinds within 1e-10, texts by bytes; arrays, objects and bytes equal nothing.
bool abac_values_equal(const core::Value& a, const core::Value& b);

// Whether equality can decide between the two: both null, both booleans, both texts, or
// both numbers with no NaN. Bytes, arrays and objects are comparable with nothing.
bool abac_values_comparable(const core::Value& a, const core::Value& b);
bool is_nan(const core::Value& v);
// The order of two numbers: exact between integers, in 64-bit floating point otherwise;
// nothing when either is not a number or is NaN.
std::optional<std::partial_ordering> abac_compare_numbers(const core::Value& a, const core::Value& b);
// "null", "a boolean", "an integer", "a float", "a string", "bytes", "an array", "an object".
std::string_view kind_phrase(const core::Value& v);

// Whether the request's value satisfies the operator against the expected value; `actual`
// is null when the request lacks the attribute. Only `is_null` and `is_not_null` decide on a
// missing attribute; every operator is indeterminate on a NaN or on kinds it does not compare.
Truth operator_truth(AbacOperator op, const core::Value* actual, const core::Value& expected);

struct AbacCondition {
  std::string attribute;
  core::Value value;
  AbacOperator op = AbacOperator::Equals;
};

enum class AbacEffect : std::uint8_t { Allow, Deny };
std::string_view effect_text(AbacEffect effect);  // "Allow", "Deny"
// "allow" and "deny", read as setting words are; none for any other word.
std::span<const std::string_view> effect_words();
std::optional<AbacEffect> parse_effect(std::string_view text);

enum class AbacMatch : std::uint8_t { Applicable, NotApplicable, Unconstrained, Indeterminate };

struct AbacApplicability {
  AbacMatch match = AbacMatch::NotApplicable;
  // Indeterminate only: which attribute could not be tested and why, as in
  // "subject attribute 'risk' is missing".
  std::string why;
};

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
  // A condition that is false makes the policy not applicable even when another one is
  // indeterminate; otherwise the first indeterminate condition makes it indeterminate.
  AbacApplicability match_request(const core::ValueMap& subject, const core::ValueMap& resource, std::string_view action,
                          const core::ValueMap& environment) const;
};

// Both strategies fail closed on an indeterminate policy. `first_applicable` stops at the
// first policy that applies or is indeterminate: an applicable one decides with its effect,
// an indeterminate one denies. `deny_override` denies when any policy that would deny
// applies, or else is indeterminate; otherwise the first applicable allow policy allows; an
// indeterminate allow policy never allows.
enum class AbacStrategy : std::uint8_t { FirstApplicable, DenyOverride };
// "first_applicable" and "deny_override", read as setting words are; none for any other
// word, which every caller refuses: a strategy is never guessed.
std::span<const std::string_view> strategy_words();
std::optional<AbacStrategy> parse_strategy(std::string_view text);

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
