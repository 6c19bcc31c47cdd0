/*
 * Pins down how attribute conditions, single policies and sets of policies are decided when a
 * value may be missing, NaN or of the wrong kind. The tests climb the layers: operator_truth gives
 * one of three truths, the connectives combine them, match_request turns a policy's action and
 * conditions into an applicability, and AbacEvaluator folds the policies into one decision under a
 * strategy. An undecided truth carries a reason text, which the expectations follow up into the
 * final AbacEvaluation. There an undecided deny policy refuses access, while an undecided allow
 * policy grants none.
 */
#include "enterprise/abac/abac.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "enterprise/abac/pattern_cache.hpp"

namespace verided::enterprise::abac {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using Op = AbacOperator;

// arr({}) is an empty array, not an array holding one null.
Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }

// 'T' holds, 'F' does not, 'U' cannot be decided (the request or the policy supplies a value
// the operator does not compare).
char truth_code(const Truth& t) { return t.is_true() ? 'T' : t.is_false() ? 'F' : 'U'; }

// `actual` is the request's side and `expected` the policy's. The sides are not interchangeable:
// contains looks for `expected` inside `actual`, while in_list looks for `actual` inside
// `expected`.
struct OperatorCase {
  Op op;
  Value actual;
  Value expected;
  char truth;
};

// The actual value is passed by address because a null pointer stands for a missing attribute.
// These cases always supply one, so Value() in a table means present but null.
void expect_operator_cases(std::initializer_list<OperatorCase> cases) {
  for (const OperatorCase& c : cases)
    EXPECT_EQ(truth_code(operator_truth(c.op, &c.actual, c.expected)), c.truth)
        << operator_text(c.op) << " " << c.actual.debug() << " " << c.expected.debug();
}

// Numbers compare by value across integers and doubles, and equality has a small tolerance:
// 5.00000000001 equals 5, but 5.001 does not. Two integers must be compared as integers:
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so by way of doubles both sides would
// become 9007199254740992 and greater_than would be false.
TEST(AbacOperatorTest, WellTypedValuesDecide) {
  // The empty string is found in, at the start and at the end of "abc". Nothing is in an empty
  // array, so the negative operators hold on it. Both bounds of between belong to the range.
  // regex_match searches instead of matching the whole text: `\d+$` finds the 42 in "user-42", so
  // a pattern has to bring its own anchors.
  expect_operator_cases({
      {Op::Equals, Value(5.0), Value(5), 'T'},
      {Op::Equals, Value(5.00000000001), Value(5), 'T'},
      {Op::Equals, Value(5.001), Value(5), 'F'},
      {Op::Equals, Value(), Value(), 'T'},
      {Op::Equals, Value(true), Value(true), 'T'},
      {Op::Equals, Value("a"), Value("a"), 'T'},
      {Op::NotEquals, Value("a"), Value("b"), 'T'},
      {Op::NotEquals, Value(3), Value(3.0), 'F'},
      {Op::Contains, Value("abc"), Value(""), 'T'},
      {Op::Contains, Value("abc"), Value("bc"), 'T'},
      {Op::Contains, arr({1, "x"}), Value(1.0), 'T'},
      {Op::Contains, arr({"a", "b"}), Value("c"), 'F'},
      {Op::NotContains, arr({"a", "b"}), Value("c"), 'T'},
      {Op::NotContains, Value("abc"), Value("z"), 'T'},
      {Op::NotContains, arr({}), Value("c"), 'T'},
      {Op::StartsWith, Value("abc"), Value(""), 'T'},
      {Op::EndsWith, Value("abc"), Value(""), 'T'},
      {Op::StartsWith, Value("abc"), Value("b"), 'F'},
      {Op::EndsWith, Value("abc"), Value("bc"), 'T'},
      {Op::GreaterThan, Value(3), Value(2.5), 'T'},
      {Op::GreaterThan, Value(std::int64_t{9007199254740993}), Value(std::int64_t{9007199254740992}), 'T'},
      {Op::GreaterThanOrEqual, Value(2), Value(2), 'T'},
      {Op::LessThan, Value(1.5), Value(2), 'T'},
      {Op::LessThanOrEqual, Value(3), Value(2), 'F'},
      {Op::InList, Value(2), arr({1, 2.0}), 'T'},
      {Op::InList, Value("c"), arr({"a", "b"}), 'F'},
      {Op::NotInList, Value(3), arr({1, 2}), 'T'},
      {Op::NotInList, Value(2), arr({1, 2}), 'F'},
      {Op::NotInList, Value("x"), arr({}), 'T'},
      {Op::Between, Value(1), arr({1, 10}), 'T'},
      {Op::Between, Value(10), arr({1, 10}), 'T'},
      {Op::Between, Value(5.5), arr({1, 10}), 'T'},
      {Op::Between, Value(10.5), arr({1, 10}), 'F'},
      {Op::IsNull, Value(), Value(), 'T'},
      {Op::IsNotNull, Value(0), Value(), 'T'},
      {Op::IsNull, Value("x"), Value(), 'F'},
      {Op::RegexMatch, Value("user-42"), Value("\\d+$"), 'T'},
      {Op::RegexMatch, Value("user-42"), Value("^\\d"), 'F'},
  });
}

// A NaN, or a value of a kind the operator does not compare, decides nothing: the negative
// operators used to answer true for them.
TEST(AbacOperatorTest, NanAndKindMismatchAreIndeterminate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value obj(ValueMap{{"a", 1}});
  // Equality covers scalars of one kind, so an array or object is undecided even against itself,
  // and so is null against a string. In a list, one element that cannot be compared leaves the
  // answer open unless another matches: {1, "x"} does not hold "y", yet 1 against "y" decides
  // nothing, so not_contains is undecided. between needs exactly two bounds. The backreference in
  // `(a)\1` makes the pattern undecided, although "aa" has the shape it describes.
  expect_operator_cases({
      {Op::Equals, Value(nan), Value(nan), 'U'},
      {Op::NotEquals, Value(nan), Value(10), 'U'},
      {Op::GreaterThan, Value(nan), Value(10), 'U'},
      {Op::LessThanOrEqual, Value(nan), Value(2), 'U'},
      {Op::LessThan, Value(1), Value(nan), 'U'},
      {Op::Between, Value(nan), arr({1, 10}), 'U'},
      {Op::NotInList, Value(nan), arr({1, 2}), 'U'},
      {Op::GreaterThan, Value("99"), Value(10), 'U'},
      {Op::LessThan, Value("1"), Value(2), 'U'},
      {Op::LessThan, Value("a"), Value("b"), 'U'},
      {Op::Equals, Value(true), Value(1), 'U'},
      {Op::NotEquals, Value("10"), Value(10), 'U'},
      {Op::NotEquals, Value(), Value("admin"), 'U'},
      {Op::Equals, arr({1}), arr({1}), 'U'},
      {Op::NotEquals, arr({1}), arr({1}), 'U'},
      {Op::NotEquals, obj, obj, 'U'},
      {Op::NotEquals, arr({"guest"}), Value("guest"), 'U'},
      {Op::Contains, Value(7), Value(7), 'U'},
      {Op::NotContains, Value(7), Value(7), 'U'},
      {Op::NotContains, Value("banned"), Value(1), 'U'},
      {Op::NotContains, arr({arr({"banned"})}), Value("banned"), 'U'},
      {Op::NotContains, arr({1, "x"}), Value("y"), 'U'},
      {Op::StartsWith, Value(12), Value("1"), 'U'},
      {Op::InList, Value(2), Value(2), 'U'},
      {Op::NotInList, Value(2), Value(2), 'U'},
      {Op::NotInList, Value("13"), arr({13, 666}), 'U'},
      {Op::NotInList, obj, arr({obj}), 'U'},
      {Op::Between, Value(1), arr({1}), 'U'},
      {Op::Between, Value(2), arr({1, 2, 3}), 'U'},
      {Op::Between, Value("5"), arr({1, 10}), 'U'},
      {Op::RegexMatch, Value(42), Value("4"), 'U'},
      {Op::RegexMatch, Value("aa"), Value("(a)\\1"), 'U'},
  });
  // A match elsewhere in the list still decides.
  expect_operator_cases({
      {Op::NotInList, Value(2), arr({"x", 2}), 'F'},
      {Op::Contains, arr({obj, "x"}), Value("x"), 'T'},
  });
}

TEST(AbacOperatorTest, MissingAttributeDecidesOnlyPresenceTests) {
  // The loop relies on the sixteen operators being numbered 0 to 15 without gaps; one added after
  // them is not covered until the bound grows.
  for (int i = 0; i < 16; ++i) {
    const auto op = static_cast<Op>(i);
    // A missing attribute counts as null for the two presence tests. For the others it is
    // undecided, not_equals and not_in_list included, which would otherwise hold for an attribute
    // that was simply left out.
    const char expected = op == Op::IsNull ? 'T' : op == Op::IsNotNull ? 'F' : 'U';
    EXPECT_EQ(truth_code(operator_truth(op, nullptr, Value(1))), expected) << operator_text(op);
  }
  // The reason is a sentence fragment without a subject; match_request puts the attribute in
  // front, as in "subject attribute 'risk' is missing".
  EXPECT_EQ(operator_truth(Op::NotEquals, nullptr, Value(1)).why, "is missing");
}

TEST(AbacTruthTest, KleeneConnectives) {
  const Truth t = Truth::of(true), f = Truth::of(false), u = Truth::indeterminate("u");
  // The last two columns are the expected `and` and `or`. A false side settles `and` and a true
  // side settles `or`, whatever the undecided side might have been and whichever side it stands
  // on.
  const std::tuple<Truth, Truth, char, char> cases[] = {
      {t, t, 'T', 'T'}, {t, f, 'F', 'T'}, {t, u, 'U', 'T'}, {f, f, 'F', 'F'},
      {f, u, 'F', 'U'}, {u, f, 'F', 'U'}, {u, t, 'U', 'T'}, {u, u, 'U', 'U'},
  };
  for (const auto& [a, b, both, either] : cases) {
    EXPECT_EQ(truth_code(truth_and(a, b)), both) << truth_code(a) << truth_code(b);
    EXPECT_EQ(truth_code(truth_or(a, b)), either) << truth_code(a) << truth_code(b);
  }
  EXPECT_EQ(truth_code(truth_not(t)), 'F');
  EXPECT_EQ(truth_code(truth_not(f)), 'T');
  // Negation keeps an undecided truth undecided and passes its reason on unchanged.
  EXPECT_EQ(truth_not(u).why, "u");
  // With both sides undecided the left reason is kept, so the text reported depends on the order
  // in which conditions are combined.
  EXPECT_EQ(truth_and(Truth::indeterminate("left"), Truth::indeterminate("right")).why, "left");
}

TEST(AbacOperatorTest, TextsRoundTripAndVariantsReadAsTheirOperator) {
  // Reading each text back to its own operator also proves that no two operators share a text.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(parse_operator(operator_text(static_cast<Op>(i))), static_cast<Op>(i));
  EXPECT_EQ(operator_text(Op::GreaterThanOrEqual), "greater_than_or_equal");
  // Read as setting words: case and separators folded, the short forms taken, a near miss not.
  EXPECT_EQ(parse_operator("Equals"), Op::Equals);
  EXPECT_EQ(parse_operator("Greater-Than-Or-Equal"), Op::GreaterThanOrEqual);
  EXPECT_EQ(parse_operator(">="), Op::GreaterThanOrEqual);
  EXPECT_FALSE(parse_operator("Equls"));
}

TEST(AbacPatternCacheTest, BadPatternCompiledOnceAndCacheBounded) {
  // Counts are taken relative to this baseline because other tests in the same process compile
  // patterns too.
  const std::size_t before = pattern_cache_compilations();
  const Value x("x");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(operator_truth(Op::RegexMatch, &x, Value("(unclosed")).why,
              "cannot be tested by regex_match: its pattern does not compile");
  // Three evaluations add one compilation, so the failure itself is remembered and a bad pattern
  // costs nothing more on later requests.
  EXPECT_EQ(pattern_cache_compilations(), before + 1);
  // Ten more distinct patterns than fit overfill the cache whatever it held before, and p0, as the
  // first of them, is among those pushed out.
  for (std::size_t i = 0; i < kPatternCacheCapacity + 10; ++i)
    (void)operator_truth(Op::RegexMatch, &x, Value("p" + std::to_string(i)));
  EXPECT_EQ(pattern_cache_size(), kPatternCacheCapacity);
  // The oldest patterns were evicted; a returning one is compiled again and still answers.
  const std::size_t compiled = pattern_cache_compilations();
  const Value p0("p0");
  EXPECT_TRUE(operator_truth(Op::RegexMatch, &p0, Value("p0")).is_true());
  // The count would have stayed put had p0 still been cached, so the extra compilation is the
  // proof of its eviction.
  EXPECT_EQ(pattern_cache_compilations(), compiled + 1);
}

// The default action "*" matches any action, so a policy built without conditions still applies to
// every request. Passing std::nullopt leaves the action unset, which with no conditions makes the
// policy unconstrained.
AbacPolicy policy(std::string id, AbacEffect effect, std::optional<std::string> action = "*") {
  AbacPolicy p;
  p.id = std::move(id);
  p.effect = effect;
  p.action = std::move(action);
  return p;
}

TEST(AbacPolicyTest, MatchRequest) {
  const ValueMap subject{{"dept", "eng"}, {"level", 3}};
  const ValueMap none;
  AbacPolicy p = policy("p", AbacEffect::Allow, "read");
  // The arguments are the subject, resource, action and environment, in that order.
  EXPECT_EQ(p.match_request(subject, none, "read", none).match, AbacMatch::Applicable);
  EXPECT_EQ(p.match_request(subject, none, "write", none).match, AbacMatch::NotApplicable);
  // Each condition is an attribute name, the policy's value and the operator, and all of them have
  // to hold: dept is "eng", and level 3 is greater than 2.
  p.subject_conditions = {{"dept", Value("eng"), Op::Equals}, {"level", Value(2), Op::GreaterThan}};
  EXPECT_EQ(p.match_request(subject, none, "read", none).match, AbacMatch::Applicable);
  // The request has no resource attributes, and a missing owner satisfies is_null.
  p.resource_conditions = {{"owner", Value(), Op::IsNull}};
  EXPECT_EQ(p.match_request(subject, none, "read", none).match, AbacMatch::Applicable);
  // A missing ip makes is_not_null plainly false rather than undecided, so the policy is ruled out
  // instead of becoming indeterminate.
  p.environment_conditions = {{"ip", Value(), Op::IsNotNull}};
  EXPECT_EQ(p.match_request(subject, none, "read", none).match, AbacMatch::NotApplicable);
  // With neither an action nor a condition, a policy gets a result of its own, which the evaluator
  // does not treat as applicable.
  AbacPolicy bare = policy("bare", AbacEffect::Allow, std::nullopt);
  EXPECT_EQ(bare.match_request(subject, none, "read", none).match, AbacMatch::Unconstrained);
}

// A deny policy covers every spelling a reader takes for its action; an allow policy's action
// stays exact, so a respelt action it would allow is denied by default.
TEST(AbacPolicyTest, ADenyPolicyCoversEverySpellingOfItsAction) {
  const ValueMap none;
  const AbacPolicy deny = policy("no-delete", AbacEffect::Deny, "delete");
  const AbacPolicy allow = policy("may-read", AbacEffect::Allow, "read");
  for (const char* respelt : {"DELETE", "delete ", "\tdelete", "delete\u00a0", "delete\n", "de\u200blete",
                              "\uff44elete", "d\u0435lete", "deIete", "\u2066delete\u2069"}) {
    EXPECT_EQ(deny.match_request(none, none, respelt, none).match, AbacMatch::Applicable) << respelt;
  }
  // Folding must not turn into prefix or substring matching: these are different actions and stay
  // outside the policy.
  for (const char* near : {"deletes", "undelete", "delete_draft"}) {
    EXPECT_EQ(deny.match_request(none, none, near, none).match, AbacMatch::NotApplicable) << near;
  }
  for (const char* respelt : {"READ", "read ", "r\u0435ad", "\uff52ead"}) {
    EXPECT_EQ(allow.match_request(none, none, respelt, none).match, AbacMatch::NotApplicable) << respelt;
  }
  for (const AbacStrategy strategy : {AbacStrategy::DenyOverride, AbacStrategy::FirstApplicable}) {
    // The second policy allows any action, so a refusal can only come from the deny policy. It is
    // listed first because under FirstApplicable the allow would otherwise win.
    const AbacEvaluator evaluator({deny, policy("all", AbacEffect::Allow)}, strategy);
    EXPECT_FALSE(evaluator.evaluate({}, {}, "DeIete", {}).allowed);
    EXPECT_TRUE(evaluator.evaluate({}, {}, "deletes", {}).allowed);
  }
}

// All attribute maps are empty here, so the outcome depends on effects, order and strategy alone.
AbacEvaluation decide(std::vector<AbacPolicy> policies, AbacStrategy strategy) {
  return AbacEvaluator(std::move(policies), strategy).evaluate({}, {}, "read", {});
}

TEST(AbacEvaluatorTest, Strategies) {
  const auto allow_a = policy("A", AbacEffect::Allow);
  const auto deny_b = policy("B", AbacEffect::Deny);
  const auto allow_c = policy("C", AbacEffect::Allow);

  // The allow of A comes first in the list, yet the deny of B decides: under DenyOverride position
  // does not protect an allow.
  auto d = decide({allow_a, deny_b, allow_c}, AbacStrategy::DenyOverride);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.matched_policy_id, "B");
  EXPECT_EQ(d.reason, "deny override: policy 'B' denied access");

  // With several allows, the first in the list is the one named in the result.
  d = decide({allow_a, allow_c}, AbacStrategy::DenyOverride);
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.effect, AbacEffect::Allow);
  EXPECT_EQ(d.matched_policy_id, "A");
  EXPECT_EQ(d.reason, "allowed: no deny policies matched");

  d = decide({deny_b, allow_a}, AbacStrategy::FirstApplicable);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.reason, "policy 'B' matched with effect Deny");

  // A denial by default leaves the effect and the policy id empty, which tells it apart from a
  // denial that a policy made.
  d = decide({}, AbacStrategy::FirstApplicable);
  EXPECT_FALSE(d.allowed);
  EXPECT_FALSE(d.effect);
  EXPECT_FALSE(d.matched_policy_id);
  EXPECT_EQ(d.reason, "no applicable ABAC policy found, denied by default");

  // The unconstrained policy is listed by id so that it can be noticed, but it does not allow
  // "read" even though its effect is Allow.
  AbacEvaluator only_bare({policy("bare", AbacEffect::Allow, std::nullopt)}, AbacStrategy::DenyOverride);
  EXPECT_EQ(only_bare.unconstrained_policy_ids(), std::vector<std::string>{"bare"});
  EXPECT_EQ(only_bare.evaluate({}, {}, "read", {}).reason, "no applicable ABAC policy found, denied by default");
  only_bare.add_policy(allow_a);
  // The count includes the unconstrained policy, though only the added one can decide.
  EXPECT_EQ(only_bare.policy_count(), 2u);
  EXPECT_TRUE(only_bare.evaluate({}, {}, "read", {}).allowed);
}

AbacPolicy with_subject(AbacPolicy p, std::vector<AbacCondition> conditions) {
  p.subject_conditions = std::move(conditions);
  return p;
}

TEST(AbacPolicyTest, FalseConditionOutweighsAnUndecidedOne) {
  // The undecidable risk condition stands before dept, so stopping at the first undecided
  // condition would miss the false one after it. With dept "eng" the result is undecided and
  // false, hence false; with "ops" it is undecided and true, hence undecided, and the reason is
  // that of risk.
  const AbacPolicy p = with_subject(policy("p", AbacEffect::Deny),
                                    {{"risk", Value(10), Op::GreaterThan}, {"dept", Value("ops"), Op::Equals}});
  const ValueMap none;
  EXPECT_EQ(p.match_request({{"dept", "eng"}}, none, "read", none).match, AbacMatch::NotApplicable);
  const AbacApplicability open = p.match_request({{"dept", "ops"}}, none, "read", none);
  EXPECT_EQ(open.match, AbacMatch::Indeterminate);
  EXPECT_EQ(open.why, "subject attribute 'risk' is missing");
  AbacPolicy env = policy("e", AbacEffect::Deny);
  env.environment_conditions = {{"ip", Value("10."), Op::StartsWith}};
  // The integer 10 is not converted to text to be compared with "10."; the reason names the kind
  // found, the operator and the kind it wanted.
  EXPECT_EQ(env.match_request(none, none, "read", {{"ip", 10}}).why,
            "environment attribute 'ip' holds an integer, which starts_with cannot compare with a string");
}

// The attacks (leaving the attribute out, NaN, a number sent as text, a kind the negative
// operators do not compare) beside the well-formed requests they imitate.
TEST(AbacEvaluatorTest, UndecidedPoliciesFailClosed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AbacPolicy risky = with_subject(policy("risky", AbacEffect::Deny), {{"risk", Value(10), Op::GreaterThan}});
  // Despite its name this policy denies "read", the action every case below is evaluated with, so
  // it applies each time it is listed.
  const AbacPolicy writes = policy("writes", AbacEffect::Deny, "read");
  const AbacPolicy all = policy("all", AbacEffect::Allow);
  const AbacPolicy eng = with_subject(policy("eng", AbacEffect::Allow), {{"dept", Value("eng"), Op::Equals}});
  const AbacPolicy unblocked =
      with_subject(policy("unblocked", AbacEffect::Allow), {{"id", arr({13, 666}), Op::NotInList}});
  const AbacPolicy unbanned =
      with_subject(policy("unbanned", AbacEffect::Allow), {{"groups", Value("banned"), Op::NotContains}});
  const AbacPolicy ops_risky = with_subject(
      policy("ops-risky", AbacEffect::Deny), {{"risk", Value(10), Op::GreaterThan}, {"dept", Value("ops"), Op::Equals}});
  // Ends in a space so that a case can append how the value failed; under DenyOverride the cases
  // also put a prefix before it.
  const std::string undecided_risky = "policy 'risky' could not be decided and denies access: subject attribute 'risk' ";
  // `matched` names the policy behind the decision. An undecided deny policy is named, as it is
  // what refuses access; an undecided allow policy appears in the reason only.
  struct Case {
    std::vector<AbacPolicy> policies;
    AbacStrategy strategy;
    ValueMap subject;
    bool allowed;
    std::optional<std::string> matched;
    std::string reason;
  };
  const auto deny_override = AbacStrategy::DenyOverride;
  const auto first = AbacStrategy::FirstApplicable;
  // Take {risky, all}: risk 5 is not greater than 10, so risky is out and all allows; with risk
  // left out, risky is undecided and refuses under either strategy. The strategies part on an
  // undecided allow policy: DenyOverride moves on, so {eng, all} without dept is allowed by all,
  // whereas FirstApplicable stops at eng and denies, because it cannot tell whether eng was the
  // policy that should have decided.
  const Case cases[] = {
      {{risky, all}, deny_override, {{"risk", 5}}, true, "all", "allowed: no deny policies matched"},
      {{risky, all}, deny_override, {{"risk", 50}}, false, "risky", "deny override: policy 'risky' denied access"},
      {{risky, all}, deny_override, {}, false, "risky", "deny override: " + undecided_risky + "is missing"},
      {{risky, all}, deny_override, {{"risk", nan}}, false, "risky", "deny override: " + undecided_risky + "is NaN"},
      {{risky, all}, deny_override, {{"risk", "99"}}, false, "risky",
       "deny override: " + undecided_risky + "holds a string, which greater_than cannot compare with an integer"},
      {{risky, all}, deny_override, {{"risk", Value()}}, false, "risky",
       "deny override: " + undecided_risky + "holds null, which greater_than cannot compare with an integer"},
      // A deny policy that applies is preferred to one that could not be decided.
      {{risky, writes, all}, deny_override, {}, false, "writes", "deny override: policy 'writes' denied access"},
      // A false condition settles the policy whatever the undecided one would give.
      {{ops_risky, all}, deny_override, {{"dept", "eng"}}, true, "all", "allowed: no deny policies matched"},
      // An undecided allow policy is passed over; only a definite allow allows.
      {{eng, all}, deny_override, {}, true, "all", "allowed: no deny policies matched"},
      {{eng}, deny_override, {}, false, std::nullopt,
       "no applicable ABAC policy found, denied by default; policy 'eng' could not be decided: subject attribute "
       "'dept' is missing"},
      {{risky, all}, first, {{"risk", 5}}, true, "all", "policy 'all' matched with effect Allow"},
      {{risky, all}, first, {}, false, "risky", undecided_risky + "is missing"},
      {{eng, all}, first, {{"dept", "eng"}}, true, "eng", "policy 'eng' matched with effect Allow"},
      {{eng, all}, first, {{"dept", "ops"}}, true, "all", "policy 'all' matched with effect Allow"},
      {{eng, all}, first, {}, false, std::nullopt,
       "policy 'eng' could not be decided, denied: subject attribute 'dept' is missing"},
      {{unblocked}, first, {{"id", 7}}, true, "unblocked", "policy 'unblocked' matched with effect Allow"},
      {{unblocked}, first, {{"id", 13}}, false, std::nullopt, "no applicable ABAC policy found, denied by default"},
      {{unblocked}, first, {{"id", "13"}}, false, std::nullopt,
       "policy 'unblocked' could not be decided, denied: subject attribute 'id' holds a string, which not_in_list "
       "cannot compare with an integer"},
      {{unbanned}, first, {{"groups", arr({"eng"})}}, true, "unbanned", "policy 'unbanned' matched with effect Allow"},
      {{unbanned}, first, {{"groups", arr({"eng", "banned"})}}, false, std::nullopt,
       "no applicable ABAC policy found, denied by default"},
      {{unbanned}, first, {{"groups", 7}}, false, std::nullopt,
       "policy 'unbanned' could not be decided, denied: subject attribute 'groups' holds an integer, which "
       "not_contains cannot compare with a string"},
      {{unbanned}, first, {{"groups", arr({arr({"banned"})})}}, false, std::nullopt,
       "policy 'unbanned' could not be decided, denied: subject attribute 'groups' has an element that holds an "
       "array, which not_contains cannot compare with a string"},
  };
  for (const Case& c : cases) {
    const AbacEvaluation d = AbacEvaluator(c.policies, c.strategy).evaluate(c.subject, {}, "read", {});
    EXPECT_EQ(d.allowed, c.allowed) << c.reason;
    // An empty effect compares unequal to Allow, so this also holds for denials by default: access
    // is granted exactly when the effect is Allow.
    EXPECT_EQ(d.allowed, d.effect == AbacEffect::Allow) << c.reason;
    EXPECT_EQ(d.matched_policy_id, c.matched) << c.reason;
    EXPECT_EQ(d.reason, c.reason);
  }
}

}  // namespace
}  // namespace verided::enterprise::abac
