/*
 * Decides whether a request is allowed by testing subject, resource and environment attributes
 * against policies in a three-valued logic: true, false, or undecided with a reason. The evaluator
 * walks its policies in stored order and asks each for a match, which checks the action first and
 * then runs the operator tests over the conditions. A value of the wrong kind or a NaN leaves a
 * comparison undecided rather than false, so a negated operator cannot turn a failed comparison
 * into a match. The reason grows on the way up, from the operator's phrase to the attribute and
 * scope to the policy. A request that nothing decides is denied.
 */
#include "enterprise/abac/abac.hpp"

#include <cmath>
#include <compare>

#include "core/control_chars.hpp"
#include "core/name_matching.hpp"
#include "core/setting_words.hpp"
#include "enterprise/abac/pattern_cache.hpp"

namespace verided::enterprise::abac {

namespace {

using core::Value;
using core::ValueMap;

// operator_text indexes this table by the enumerator's numeric value, so the order must follow the
// declaration of AbacOperator. A swapped pair would still compile and would put the wrong operator
// name into the reasons.
constexpr std::array<std::string_view, 16> kOperatorTexts = {
    "equals",    "not_equals",         "contains", "not_contains",          "starts_with", "ends_with",
    "greater_than", "greater_than_or_equal", "less_than", "less_than_or_equal", "in_list", "not_in_list",
    "regex_match", "between",          "is_null",  "is_not_null"};

// Every spelling of an operator, its text first; kOperatorOfWord[i] is what word i names.
constexpr std::array<std::string_view, 31> kOperatorWords = {
    "equals",      "eq",  "==",       "not_equals", "ne",         "!=",          "contains",
    "not_contains", "starts_with",    "ends_with",  "greater_than", "gt",        ">",
    "greater_than_or_equal", "gte",   ">=",         "less_than",  "lt",          "<",
    "less_than_or_equal", "lte",      "<=",         "in",         "in_list",     "not_in",
    "not_in_list", "regex",           "regex_match", "between",   "is_null",     "is_not_null"};
// Parallel to kOperatorWords, so a new spelling goes in at the same index in both tables: "gte" is
// word 14, and entry 14 here is GreaterThanOrEqual. Raising the size without adding an entry still
// compiles and leaves the last word mapped to the enumerator with value zero.
constexpr std::array<AbacOperator, 31> kOperatorOfWord = {
    AbacOperator::Equals,      AbacOperator::Equals,      AbacOperator::Equals,
    AbacOperator::NotEquals,   AbacOperator::NotEquals,   AbacOperator::NotEquals,
    AbacOperator::Contains,    AbacOperator::NotContains, AbacOperator::StartsWith,
    AbacOperator::EndsWith,    AbacOperator::GreaterThan, AbacOperator::GreaterThan,
    AbacOperator::GreaterThan, AbacOperator::GreaterThanOrEqual, AbacOperator::GreaterThanOrEqual,
    AbacOperator::GreaterThanOrEqual, AbacOperator::LessThan, AbacOperator::LessThan,
    AbacOperator::LessThan,    AbacOperator::LessThanOrEqual, AbacOperator::LessThanOrEqual,
    AbacOperator::LessThanOrEqual, AbacOperator::InList,   AbacOperator::InList,
    AbacOperator::NotInList,   AbacOperator::NotInList,   AbacOperator::RegexMatch,
    AbacOperator::RegexMatch,  AbacOperator::Between,     AbacOperator::IsNull,
    AbacOperator::IsNotNull};
// The order matters: parse_effect takes index 0 as Allow and any other index as Deny.
constexpr std::array<std::string_view, 2> kEffectWords = {"allow", "deny"};
// parse_strategy takes index 0 as FirstApplicable and any other index as DenyOverride, so a third
// word would need a change there too.
constexpr std::array<std::string_view, 2> kStrategyWords = {"first_applicable", "deny_override"};

// An absolute tolerance, used for equality only. It makes 0.1 + 0.2 equal to 0.3, while the
// ordering operators compare exactly and still see the sum as greater. Past about a million,
// neighbouring doubles lie farther apart than this, so equality there is in effect exact.
constexpr double kNumericTolerance = 1e-10;

// Empty for anything but an integer or a float. An integer beyond 2^53 in magnitude may be
// rounded, so both number comparisons handle a pair of integers before they convert.
std::optional<double> abac_as_double(const Value& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* f = v.if_float()) return *f;
  return std::nullopt;
}

// A deny policy covers every spelling a reader takes for its action ("DELETE", "delete\u00a0",
// "deIete"), so that respelling an action cannot step around it; an allow policy's stays exact.
bool action_applies(const std::string& policy_action, AbacEffect effect, std::string_view request_action) {
  if (policy_action == request_action) return true;
  if (effect == AbacEffect::Allow) return false;
  // Controls are compared away, so an escape sequence inside an action ("del\x1b[0mete") would
  // leave residue no deny policy meets; no action holds one, and every deny policy covers it.
  if (core::utf8::name_holds_control(request_action)) return true;
  return core::name_matching::read_alike(core::name_matching::reading_forms(policy_action),
                                         core::name_matching::reading_forms(request_action));
}

// Returns an owned string because the reasons are joined with +, which does not take a string_view
// next to a std::string.
std::string op_word(AbacOperator op) { return std::string(operator_text(op)); }

// The reason is a predicate without a subject, because conditions_truth puts the scope and
// attribute name in front: "subject attribute 'age' holds a string, which greater_than cannot
// compare with an integer".
Truth kinds_not_compared(AbacOperator op, const Value& actual, const Value& expected) {
  return Truth::indeterminate("holds " + std::string(kind_phrase(actual)) + ", which " + op_word(op) +
                              " cannot compare with " + std::string(kind_phrase(expected)));
}

// When both sides are NaN the attribute is the one reported; the second wording is for a NaN in
// the policy's own value.
Truth nan_involved(AbacOperator op, const Value& actual) {
  return Truth::indeterminate(is_nan(actual) ? std::string("is NaN") : "is compared with NaN by " + op_word(op));
}

// Equality decided only between comparable values.
Truth equality_truth(AbacOperator op, const Value& actual, const Value& expected) {
  // Tested before comparability, which also fails for NaN: the other order would report that a
  // float cannot be compared with a float.
  if (is_nan(actual) || is_nan(expected)) return nan_involved(op, actual);
  if (!abac_values_comparable(actual, expected)) return kinds_not_compared(op, actual, expected);
  return Truth::of(abac_values_equal(actual, expected));
}

// Whether some element passes `equal`: a match decides, and an element that cannot be
// compared leaves the answer open unless another element matches.
template <class Equal>
Truth any_element(const core::Array& items, Equal equal) {
  // Starting from false makes an empty list a definite "no match", so not_in_list with an empty
  // list holds.
  Truth found = Truth::of(false);
  for (const Value& item : items) {
    // An undecided element does not end the search. Looking for 5 in ["x", 5] is undecided after
    // "x" and then true; in ["x", 6] it stays undecided, with the reason from "x".
    found = truth_or(std::move(found), equal(item));
    if (found.is_true()) break;
  }
  return found;
}

// `contains`: an element of an array, or a substring of a text.
Truth contains_truth(AbacOperator op, const Value& actual, const Value& expected) {
  if (const auto* items = actual.if_array())
    return any_element(*items, [&](const Value& item) {
      Truth t = equality_truth(op, item, expected);
      // Shifts the blame from the attribute to one of its elements, since the caller's prefix
      // names only the attribute as a whole.
      if (t.is_indeterminate()) t.why = "has an element that " + t.why;
      return t;
    });
  // The substring test is exact and case-sensitive, and an empty expected text is found in every
  // string.
  if (actual.is_string() && expected.is_string())
    return Truth::of(actual.as_string().view().find(expected.as_string().view()) != std::string_view::npos);
  return kinds_not_compared(op, actual, expected);
}

// The test is a plain function pointer, so the lambdas passed in must capture nothing. Both
// operands have to be strings; a number is not converted to text.
Truth texts_truth(AbacOperator op, const Value& actual, const Value& expected,
                  bool (*test)(std::string_view, std::string_view)) {
  if (!actual.is_string() || !expected.is_string()) return kinds_not_compared(op, actual, expected);
  return Truth::of(test(actual.as_string().view(), expected.as_string().view()));
}

// An infinite attribute is no measurement: beside a bound it would pass every "less than" (or
// "greater than") a policy sets, so an ordering with one is undecided, like one with NaN.
bool is_infinite(const Value& v) {
  const auto* f = v.if_float();
  return f != nullptr && std::isinf(*f);
}

// The test sees only less, equal or greater, because NaN is sorted out first. Only an infinite
// attribute is refused: an infinite value in the policy is compared as usual, so every finite
// number is less than positive infinity.
Truth ordered_truth(AbacOperator op, const Value& actual, const Value& expected, bool (*test)(std::partial_ordering)) {
  if (is_nan(actual) || is_nan(expected)) return nan_involved(op, actual);
  if (is_infinite(actual)) return Truth::indeterminate("is infinite");
  const auto order = abac_compare_numbers(actual, expected);
  // With NaN already handled, an empty order can only mean that one side is not a number.
  if (!order) return kinds_not_compared(op, actual, expected);
  return Truth::of(test(*order));
}

// The list is on the policy's side here, the reverse of contains. An attribute that is itself an
// array is comparable with no element, so the answer is undecided unless the list is empty.
Truth in_list_truth(AbacOperator op, const Value& actual, const Value& expected) {
  const auto* items = expected.if_array();
  if (items == nullptr)
    return Truth::indeterminate("cannot be tested by " + op_word(op) + ": its list is " +
                                std::string(kind_phrase(expected)));
  return any_element(*items, [&](const Value& item) { return equality_truth(op, actual, item); });
}

// Both bounds are inclusive and compared without tolerance: with [1, 5], the value 5 passes
// because 1 <= 5 and 5 <= 5. Bounds in descending order, such as [5, 1], are not swapped and match
// no value.
Truth between_truth(const Value& actual, const Value& expected) {
  const auto* bounds = expected.if_array();
  if (bounds == nullptr || bounds->size() != 2 || !(*bounds)[0].is_number() || !(*bounds)[1].is_number())
    return Truth::indeterminate("cannot be tested by between: its bounds are not two numbers");
  if (is_nan(actual) || is_nan((*bounds)[0]) || is_nan((*bounds)[1])) return nan_involved(AbacOperator::Between, actual);
  if (!actual.is_number()) return kinds_not_compared(AbacOperator::Between, actual, (*bounds)[0]);
  if (is_infinite(actual)) return Truth::indeterminate("is infinite");
  // Both results hold a value when dereferenced below, since the checks above leave three numbers
  // of which none is NaN. Moving a comparison ahead of those checks would break that.
  const auto low = abac_compare_numbers((*bounds)[0], actual);
  const auto high = abac_compare_numbers(actual, (*bounds)[1]);
  return Truth::of(*low <= 0 && *high <= 0);
}

// A pattern that does not compile and a search that fails both give undecided rather than false. A
// deny policy can therefore still deny when its pattern is unusable, instead of silently dropping
// out.
Truth regex_truth(const Value& actual, const Value& expected) {
  if (!actual.is_string() || !expected.is_string())
    return kinds_not_compared(AbacOperator::RegexMatch, actual, expected);
  const auto pattern = cached_pattern(expected.as_string().view());
  if (!pattern) return Truth::indeterminate("cannot be tested by regex_match: its pattern does not compile");
  auto found = pattern->is_match(actual.as_string().view());
  if (!found) return Truth::indeterminate("cannot be tested by regex_match: the search failed");
  return Truth::of(*found);
}

// The conditions of one attribute map, joined by AND; the reason names the map and attribute.
Truth conditions_truth(const std::vector<AbacCondition>& conditions, const ValueMap& attributes,
                       std::string_view scope) {
  // An empty condition list stays true, so a policy that says nothing about one attribute map is
  // not held back by it.
  Truth all = Truth::of(true);
  for (const AbacCondition& c : conditions) {
    // An attribute absent from the map arrives as a null pointer, which operator_truth keeps apart
    // from a stored null value.
    Truth holds = operator_truth(c.op, attributes.find(c.attribute), c.value);
    if (holds.is_indeterminate())
      holds.why = std::string(scope) + " attribute '" + c.attribute + "' " + holds.why;
    all = truth_and(std::move(all), std::move(holds));
    // Only a false ends the loop. After an undecided condition the rest must still be tested,
    // because a later false makes the whole policy not applicable; otherwise the first undecided
    // reason is kept.
    if (all.is_false()) break;
  }
  return all;
}

// The allowed flag is derived from the effect, so the two fields cannot contradict each other.
AbacEvaluation decided(AbacEffect effect, const std::string& id, std::string reason) {
  return {effect == AbacEffect::Allow, effect, id, std::move(reason)};
}

// A policy whose conditions could not be decided: a deny policy denies with its effect; an
// allow policy does not allow, and the request is denied with no policy matched.
AbacEvaluation undecided_policy(const AbacPolicy& p, std::string_view prefix, const std::string& why) {
  if (p.effect == AbacEffect::Deny)
    return decided(AbacEffect::Deny, p.id,
                   std::string(prefix) + "policy '" + p.id + "' could not be decided and denies access: " + why);
  // The prefix is left out here because only first_applicable, which passes an empty one, brings
  // allow policies to this function; deny_override hands over deny policies alone.
  return {false, std::nullopt, std::nullopt, "policy '" + p.id + "' could not be decided, denied: " + why};
}

AbacEvaluation denied_by_default() {
  return {false, std::nullopt, std::nullopt, "no applicable ABAC policy found, denied by default"};
}

}  // namespace

std::string_view operator_text(AbacOperator op) { return kOperatorTexts[static_cast<std::size_t>(op)]; }

std::span<const std::string_view> operator_words() { return kOperatorWords; }

std::optional<AbacOperator> parse_operator(std::string_view text) {
  const auto at = core::setting_words::find(text, kOperatorWords);
  if (!at) return std::nullopt;
  return kOperatorOfWord[*at];
}

std::span<const std::string_view> effect_words() { return kEffectWords; }

std::optional<AbacEffect> parse_effect(std::string_view text) {
  const auto at = core::setting_words::find(text, kEffectWords);
  if (!at) return std::nullopt;
  return *at == 0 ? AbacEffect::Allow : AbacEffect::Deny;
}

std::span<const std::string_view> strategy_words() { return kStrategyWords; }

std::optional<AbacStrategy> parse_strategy(std::string_view text) {
  const auto at = core::setting_words::find(text, kStrategyWords);
  if (!at) return std::nullopt;
  return *at == 0 ? AbacStrategy::FirstApplicable : AbacStrategy::DenyOverride;
}

// Capitalised for use in reasons, unlike the lower-case words in kEffectWords that a setting is
// parsed from.
std::string_view effect_text(AbacEffect effect) { return effect == AbacEffect::Allow ? "Allow" : "Deny"; }

// Empty when either side is not a number or is NaN, so a caller that gets an order can rely on it
// being less, equal or greater.
std::optional<std::partial_ordering> abac_compare_numbers(const Value& a, const Value& b) {
  const auto* ai = a.if_integer();
  const auto* bi = b.if_integer();
  // Two integers are compared without conversion: 9007199254740992 and 9007199254740993 become the
  // same double and would otherwise count as equal.
  if (ai && bi) return *ai <=> *bi;
  const auto da = abac_as_double(a);
  const auto db = abac_as_double(b);
  if (!da || !db) return std::nullopt;
  const std::partial_ordering order = *da <=> *db;
  if (order == std::partial_ordering::unordered) return std::nullopt;
  return order;
}

// Undecided stays undecided and keeps its reason. This is what stops not_equals from holding just
// because the two values could not be compared.
Truth truth_not(Truth t) {
  if (!t.is_indeterminate()) t.kind = t.is_true() ? Truth::Kind::False : Truth::Kind::True;
  return t;
}

// False wins even over undecided, since no answer to the open side could make the conjunction
// true. With two undecided sides the left reason survives, so callers pass the earlier result on
// the left.
Truth truth_and(Truth left, Truth right) {
  if (left.is_false() || right.is_false()) return Truth::of(false);
  if (left.is_indeterminate()) return left;
  return right;
}

// The mirror of truth_and: true wins over undecided, and the left reason is kept when both are
// undecided.
Truth truth_or(Truth left, Truth right) {
  if (left.is_true() || right.is_true()) return Truth::of(true);
  if (left.is_indeterminate()) return left;
  return right;
}

// A false here may mean different values or kinds that have no equality, such as arrays and
// objects. equality_truth therefore asks abac_values_comparable first and calls this only for
// pairs that passed.
bool abac_values_equal(const Value& a, const Value& b) {
  if (a.is_null() && b.is_null()) return true;
  if (a.is_bool() && b.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
  // Reached when at least one side is a float, so the integer 3 equals the float 3.0.
  if (a.is_number() && b.is_number()) return std::fabs(*abac_as_double(a) - *abac_as_double(b)) < kNumericTolerance;
  if (a.is_string() && b.is_string()) return a.as_string().view() == b.as_string().view();
  return false;
}

bool is_nan(const Value& v) {
  const auto* f = v.if_float();
  return f != nullptr && std::isnan(*f);
}

// Integers and floats count as one kind. Null is comparable only with null, so testing a null
// attribute for equality with a text is undecided, not false.
bool abac_values_comparable(const Value& a, const Value& b) {
  if (is_nan(a) || is_nan(b)) return false;
  return (a.is_null() && b.is_null()) || (a.is_bool() && b.is_bool()) || (a.is_number() && b.is_number()) ||
         (a.is_string() && b.is_string());
}

// Each phrase carries its own article where it needs one, so it fits straight into sentences such
// as "holds an array".
std::string_view kind_phrase(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "a boolean";
    case Value::Kind::Integer: return "an integer";
    case Value::Kind::Float: return "a float";
    case Value::Kind::String: return "a string";
    case Value::Kind::Bytes: return "bytes";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Object: return "an object";
  }
  // The switch has no default label, so compilers can warn when a new kind lacks a phrase; this
  // line only catches values outside the listed kinds.
  return "a value";
}

// A missing attribute counts as null for is_null and is_not_null alone. Every other operator is
// undecided on it, the negated ones included: not_equals "guest" does not hold for a subject
// without a role.
Truth operator_truth(AbacOperator op, const Value* actual_or_missing, const Value& expected) {
  if (actual_or_missing == nullptr) {
    if (op == AbacOperator::IsNull) return Truth::of(true);
    if (op == AbacOperator::IsNotNull) return Truth::of(false);
    return Truth::indeterminate("is missing");
  }
  const Value& actual = *actual_or_missing;
  switch (op) {
    case AbacOperator::Equals: return equality_truth(op, actual, expected);
    // The negated operators reverse the finished answer of their positive twin and pass their own
    // op along, so that the reason names the operator the policy used.
    case AbacOperator::NotEquals: return truth_not(equality_truth(op, actual, expected));
    case AbacOperator::Contains: return contains_truth(op, actual, expected);
    case AbacOperator::NotContains: return truth_not(contains_truth(op, actual, expected));
    case AbacOperator::StartsWith:
      return texts_truth(op, actual, expected, [](std::string_view a, std::string_view e) { return a.starts_with(e); });
    case AbacOperator::EndsWith:
      return texts_truth(op, actual, expected, [](std::string_view a, std::string_view e) { return a.ends_with(e); });
    case AbacOperator::GreaterThan:
      return ordered_truth(op, actual, expected, [](std::partial_ordering o) { return o > 0; });
    case AbacOperator::GreaterThanOrEqual:
      return ordered_truth(op, actual, expected, [](std::partial_ordering o) { return o >= 0; });
    case AbacOperator::LessThan:
      return ordered_truth(op, actual, expected, [](std::partial_ordering o) { return o < 0; });
    case AbacOperator::LessThanOrEqual:
      return ordered_truth(op, actual, expected, [](std::partial_ordering o) { return o <= 0; });
    case AbacOperator::InList: return in_list_truth(op, actual, expected);
    case AbacOperator::NotInList: return truth_not(in_list_truth(op, actual, expected));
    case AbacOperator::RegexMatch: return regex_truth(actual, expected);
    case AbacOperator::Between: return between_truth(actual, expected);
    case AbacOperator::IsNull: return Truth::of(actual.is_null());
    case AbacOperator::IsNotNull: return Truth::of(!actual.is_null());
  }
  return Truth::indeterminate("has an unknown operator");
}

// An action of "*" counts as a constraint here although it admits every action. A policy with "*"
// and no conditions therefore applies to every request, while one with no action and no conditions
// is reported as unconstrained and passed over by both strategies.
bool AbacPolicy::is_unconstrained() const {
  return !action && subject_conditions.empty() && resource_conditions.empty() && environment_conditions.empty();
}

// The action is settled first, so a policy for another action never becomes undecided through
// attributes it would have tested.
AbacApplicability AbacPolicy::match_request(const ValueMap& subject, const ValueMap& resource,
                                            std::string_view request_action, const ValueMap& environment) const {
  if (action && *action != "*" && !action_applies(*action, effect, request_action)) {
    return {AbacMatch::NotApplicable, {}};
  }
  if (is_unconstrained()) return {AbacMatch::Unconstrained, {}};
  Truth all = conditions_truth(subject_conditions, subject, "subject");
  // Later scopes are skipped only after a false. An undecided subject still lets a false resource
  // or environment rule the policy out; if none does, the earliest undecided reason is the one
  // reported.
  if (!all.is_false()) all = truth_and(std::move(all), conditions_truth(resource_conditions, resource, "resource"));
  if (!all.is_false())
    all = truth_and(std::move(all), conditions_truth(environment_conditions, environment, "environment"));
  if (all.is_false()) return {AbacMatch::NotApplicable, {}};
  if (all.is_indeterminate()) return {AbacMatch::Indeterminate, std::move(all.why)};
  return {AbacMatch::Applicable, {}};
}

// Lists, in stored order, the policies that can never decide a request, so a caller can report
// them.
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

// Order is priority: the first policy that applies or cannot be decided ends the search. An
// undecided allow policy also denies at once, even if a later policy would allow, because its
// place in the order may have been meant to count.
AbacEvaluation AbacEvaluator::first_applicable(const ValueMap& subject, const ValueMap& resource,
                                               std::string_view action, const ValueMap& environment) const {
  for (const AbacPolicy& p : policies_) {
    AbacApplicability m = p.match_request(subject, resource, action, environment);
    if (m.match == AbacMatch::Indeterminate) return undecided_policy(p, "", m.why);
    // Skips unconstrained policies as well as those that do not apply.
    if (m.match != AbacMatch::Applicable) continue;
    return decided(p.effect, p.id,
                   "policy '" + p.id + "' matched with effect " + std::string(effect_text(p.effect)));
  }
  return denied_by_default();
}

// A deny that applies wins; failing that, a deny policy that could not be decided denies;
// an allow policy that could not be decided is passed over, so only a definite allow allows.
AbacEvaluation AbacEvaluator::deny_override(const ValueMap& subject, const ValueMap& resource,
                                            std::string_view action, const ValueMap& environment) const {
  // The pointers kept here refer to elements of policies_, which this const method leaves
  // unchanged while it runs.
  const AbacPolicy* first_allow = nullptr;
  std::optional<std::pair<const AbacPolicy*, std::string>> undecided_deny;
  std::optional<std::pair<const AbacPolicy*, std::string>> undecided_allow;
  for (const AbacPolicy& p : policies_) {
    AbacApplicability m = p.match_request(subject, resource, action, environment);
    if (m.match == AbacMatch::Indeterminate) {
      auto& first = p.effect == AbacEffect::Deny ? undecided_deny : undecided_allow;
      // Only the first undecided policy of each effect is kept, so the reason follows policy
      // order. The text is moved out only when it is stored, and m is not read again.
      if (!first) first.emplace(&p, std::move(m.why));
      // An undecided deny does not return yet, because a later deny that definitely applies is the
      // better one to name.
      continue;
    }
    if (m.match != AbacMatch::Applicable) continue;
    // Nothing further along could overturn a definite deny, so the remaining policies are not
    // evaluated.
    if (p.effect == AbacEffect::Deny) return decided(AbacEffect::Deny, p.id, "deny override: policy '" + p.id + "' denied access");
    if (first_allow == nullptr) first_allow = &p;
  }
  // Must come before the allow: with one definite allow and one undecided deny, in either order,
  // the request is denied.
  if (undecided_deny) return undecided_policy(*undecided_deny->first, "deny override: ", undecided_deny->second);
  if (first_allow != nullptr) return decided(AbacEffect::Allow, first_allow->id, "allowed: no deny policies matched");
  AbacEvaluation out = denied_by_default();
  // The request is already denied at this point; the addition only tells the reader which allow
  // policy might have applied and why it did not.
  if (undecided_allow)
    out.reason += "; policy '" + undecided_allow->first->id + "' could not be decided: " + undecided_allow->second;
  return out;
}

}  // namespace verided::enterprise::abac
