#include "enterprise/abac/abac.hpp"

#include <cmath>
#include <compare>

#include "enterprise/abac/pattern_cache.hpp"

namespace verided::enterprise::abac {

namespace {

using core::Value;
using core::ValueMap;

constexpr std::array<std::string_view, 16> kOperatorTexts = {
    "equals",    "not_equals",         "contains", "not_contains",          "starts_with", "ends_with",
    "greater_than", "greater_than_or_equal", "less_than", "less_than_or_equal", "in_list", "not_in_list",
    "regex_match", "between",          "is_null",  "is_not_null"};

constexpr double kNumericTolerance = 1e-10;

std::optional<double> abac_as_double(const Value& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* f = v.if_float()) return *f;
  return std::nullopt;
}

// Two numbers compared exactly as integers, or as doubles when either is a float; unordered
// (NaN, or a side that is not a number) gives nullopt.
std::optional<std::partial_ordering> abac_compare_numbers(const Value& a, const Value& b) {
  const auto* ai = a.if_integer();
  const auto* bi = b.if_integer();
  if (ai && bi) return *ai <=> *bi;
  const auto da = abac_as_double(a);
  const auto db = abac_as_double(b);
  if (!da || !db) return std::nullopt;
  const std::partial_ordering order = *da <=> *db;
  if (order == std::partial_ordering::unordered) return std::nullopt;
  return order;
}

bool any_element_equals(const core::Array& items, const Value& wanted) {
  for (const Value& item : items)
    if (abac_values_equal(item, wanted)) return true;
  return false;
}

// The `contains` answer, or nullopt for kinds it does not apply to.
std::optional<bool> contains_answer(const Value& actual, const Value& expected) {
  if (const auto* items = actual.if_array()) return any_element_equals(*items, expected);
  if (actual.is_string() && expected.is_string())
    return actual.as_string().view().find(expected.as_string().view()) != std::string_view::npos;
  return std::nullopt;
}

bool texts_hold(const Value& actual, const Value& expected, bool (*test)(std::string_view, std::string_view)) {
  return actual.is_string() && expected.is_string() && test(actual.as_string().view(), expected.as_string().view());
}

bool ordered_as(const Value& actual, const Value& expected, bool (*test)(std::partial_ordering)) {
  const auto order = abac_compare_numbers(actual, expected);
  return order && test(*order);
}

bool in_list(const Value& actual, const Value& expected) {
  const auto* items = expected.if_array();
  return items != nullptr && any_element_equals(*items, actual);
}

bool between(const Value& actual, const Value& expected) {
  const auto* bounds = expected.if_array();
  if (bounds == nullptr || bounds->size() != 2 || !(*bounds)[0].is_number() || !(*bounds)[1].is_number() ||
      !actual.is_number())
    return false;
  const auto low = abac_compare_numbers((*bounds)[0], actual);
  const auto high = abac_compare_numbers(actual, (*bounds)[1]);
  return low && high && *low <= 0 && *high <= 0;
}

bool regex_matches(const Value& actual, const Value& expected) {
  if (!actual.is_string() || !expected.is_string()) return false;
  const auto pattern = cached_pattern(expected.as_string().view());
  if (!pattern) return false;
  auto found = pattern->is_match(actual.as_string().view());
  return found && *found;
}

bool conditions_hold(const std::vector<AbacCondition>& conditions, const ValueMap& attributes) {
  for (const AbacCondition& c : conditions) {
    const Value* actual = attributes.find(c.attribute);
    const bool holds = actual == nullptr ? c.op == AbacOperator::IsNull : evaluate_operator(c.op, *actual, c.value);
    if (!holds) return false;
  }
  return true;
}

AbacEvaluation decided(AbacEffect effect, const std::string& id, std::string reason) {
  return {effect == AbacEffect::Allow, effect, id, std::move(reason)};
}

AbacEvaluation denied_by_default() {
  return {false, std::nullopt, std::nullopt, "no applicable ABAC policy found, denied by default"};
}

}  // namespace

std::string_view operator_text(AbacOperator op) { return kOperatorTexts[static_cast<std::size_t>(op)]; }

std::optional<AbacOperator> parse_operator(std::string_view text) {
  for (std::size_t i = 0; i < kOperatorTexts.size(); ++i)
    if (kOperatorTexts[i] == text) return static_cast<AbacOperator>(i);
  return std::nullopt;
}

std::string_view effect_text(AbacEffect effect) { return effect == AbacEffect::Allow ? "Allow" : "Deny"; }

bool abac_values_equal(const Value& a, const Value& b) {
  if (a.is_null() && b.is_null()) return true;
  if (a.is_bool() && b.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
  if (a.is_number() && b.is_number()) return std::fabs(*abac_as_double(a) - *abac_as_double(b)) < kNumericTolerance;
  if (a.is_string() && b.is_string()) return a.as_string().view() == b.as_string().view();
  return false;
}

bool evaluate_operator(AbacOperator op, const Value& actual, const Value& expected) {
  switch (op) {
    case AbacOperator::Equals: return abac_values_equal(actual, expected);
    case AbacOperator::NotEquals: return !abac_values_equal(actual, expected);
    case AbacOperator::Contains: return contains_answer(actual, expected).value_or(false);
    case AbacOperator::NotContains: return !contains_answer(actual, expected).value_or(false);
    case AbacOperator::StartsWith:
      return texts_hold(actual, expected, [](std::string_view a, std::string_view e) { return a.starts_with(e); });
    case AbacOperator::EndsWith:
      return texts_hold(actual, expected, [](std::string_view a, std::string_view e) { return a.ends_with(e); });
    case AbacOperator::GreaterThan: return ordered_as(actual, expected, [](std::partial_ordering o) { return o > 0; });
    case AbacOperator::GreaterThanOrEqual:
      return ordered_as(actual, expected, [](std::partial_ordering o) { return o >= 0; });
    case AbacOperator::LessThan: return ordered_as(actual, expected, [](std::partial_ordering o) { return o < 0; });
    case AbacOperator::LessThanOrEqual:
      return ordered_as(actual, expected, [](std::partial_ordering o) { return o <= 0; });
    case AbacOperator::InList: return in_list(actual, expected);
    case AbacOperator::NotInList: return !in_list(actual, expected);
    case AbacOperator::RegexMatch: return regex_matches(actual, expected);
    case AbacOperator::Between: return between(actual, expected);
    case AbacOperator::IsNull: return actual.is_null();
    case AbacOperator::IsNotNull: return !actual.is_null();
  }
  return false;
}

bool AbacPolicy::is_unconstrained() const {
  return !action && subject_conditions.empty() && resource_conditions.empty() && environment_conditions.empty();
}

AbacMatch AbacPolicy::match_request(const ValueMap& subject, const ValueMap& resource, std::string_view request_action,
                                    const ValueMap& environment) const {
  if (action && *action != "*" && *action != request_action) return AbacMatch::NotApplicable;
  if (is_unconstrained()) return AbacMatch::Unconstrained;
  if (!conditions_hold(subject_conditions, subject) || !conditions_hold(resource_conditions, resource) ||
      !conditions_hold(environment_conditions, environment))
    return AbacMatch::NotApplicable;
  return AbacMatch::Applicable;
}

std::vector<std::string> AbacEvaluator::unconstrained_policy_ids() const {
  std::vector<std::string> ids;
  for (const AbacPolicy& p : policies_)
    if (p.is_unconstrained()) ids.push_back(p.id);
  return ids;
}

AbacEvaluation AbacEvaluator::evaluate(const ValueMap& subject, const ValueMap& resource, std::string_view action,
                                       const ValueMap& environment) const {
  return strategy_ == AbacStrategy::DenyOverride ? deny_override(subject, resource, action, environment)
                                                 : first_applicable(subject, resource, action, environment);
}

AbacEvaluation AbacEvaluator::first_applicable(const ValueMap& subject, const ValueMap& resource,
                                               std::string_view action, const ValueMap& environment) const {
  for (const AbacPolicy& p : policies_) {
    if (p.match_request(subject, resource, action, environment) != AbacMatch::Applicable) continue;
    return decided(p.effect, p.id,
                   "policy '" + p.id + "' matched with effect " + std::string(effect_text(p.effect)));
  }
  return denied_by_default();
}

AbacEvaluation AbacEvaluator::deny_override(const ValueMap& subject, const ValueMap& resource,
                                            std::string_view action, const ValueMap& environment) const {
  const AbacPolicy* first_allow = nullptr;
  for (const AbacPolicy& p : policies_) {
    if (p.match_request(subject, resource, action, environment) != AbacMatch::Applicable) continue;
    if (p.effect == AbacEffect::Deny) return decided(AbacEffect::Deny, p.id, "deny override: policy '" + p.id + "' denied access");
    if (first_allow == nullptr) first_allow = &p;
  }
  if (first_allow != nullptr) return decided(AbacEffect::Allow, first_allow->id, "allowed: no deny policies matched");
  return denied_by_default();
}

}  // namespace verided::enterprise::abac
