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

Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }

TEST(AbacOperatorTest, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value obj(ValueMap{{"a", 1}});
  struct Case {
    Op op;
    Value actual;
    Value expected;
    bool holds;
  };
  const Case cases[] = {
      {Op::Equals, Value(5.0), Value(5), true},
      {Op::Equals, Value(5.00000000001), Value(5), true},
      {Op::Equals, Value(5.001), Value(5), false},
      {Op::Equals, Value(nan), Value(nan), false},
      {Op::Equals, arr({1}), arr({1}), false},
      {Op::Equals, obj, obj, false},
      {Op::NotEquals, arr({1}), arr({1}), true},
      {Op::Equals, Value(), Value(), true},
      {Op::Equals, Value(true), Value(1), false},
      {Op::Equals, Value("a"), Value("a"), true},
      {Op::Contains, Value(7), Value(7), false},
      {Op::NotContains, Value(7), Value(7), true},
      {Op::Contains, Value("abc"), Value(""), true},
      {Op::Contains, Value("abc"), Value("bc"), true},
      {Op::Contains, arr({1, "x"}), Value(1.0), true},
      {Op::NotContains, arr({1, "x"}), Value("y"), true},
      {Op::StartsWith, Value("abc"), Value(""), true},
      {Op::EndsWith, Value("abc"), Value(""), true},
      {Op::StartsWith, Value("abc"), Value("b"), false},
      {Op::EndsWith, Value("abc"), Value("bc"), true},
      {Op::GreaterThan, Value(3), Value(2.5), true},
      {Op::GreaterThan, Value(std::int64_t{9007199254740993}), Value(std::int64_t{9007199254740992}), true},
      {Op::GreaterThanOrEqual, Value(2), Value(2), true},
      {Op::LessThan, Value("1"), Value(2), false},
      {Op::LessThanOrEqual, Value(nan), Value(2), false},
      {Op::LessThan, Value(1.5), Value(2), true},
      {Op::InList, Value(2), arr({1, 2.0}), true},
      {Op::InList, Value(2), Value(2), false},
      {Op::NotInList, Value(2), Value(2), true},
      {Op::NotInList, Value(3), arr({1, 2}), true},
      {Op::Between, Value(1), arr({1, 10}), true},
      {Op::Between, Value(10), arr({1, 10}), true},
      {Op::Between, Value(5.5), arr({1, 10}), true},
      {Op::Between, Value(10.5), arr({1, 10}), false},
      {Op::Between, Value(1), arr({1}), false},
      {Op::Between, Value(2), arr({1, 2, 3}), false},
      {Op::Between, Value("5"), arr({1, 10}), false},
      {Op::IsNull, Value(), Value(), true},
      {Op::IsNotNull, Value(0), Value(), true},
      {Op::RegexMatch, Value("user-42"), Value("\\d+$"), true},
      {Op::RegexMatch, Value("user-42"), Value("^\\d"), false},
      {Op::RegexMatch, Value("aa"), Value("(a)\\1"), false},
      {Op::RegexMatch, Value(42), Value("4"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(evaluate_operator(c.op, c.actual, c.expected), c.holds)
        << operator_text(c.op) << " " << c.actual.debug() << " " << c.expected.debug();
}

TEST(AbacOperatorTest, TextsRoundTripExactly) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(parse_operator(operator_text(static_cast<Op>(i))), static_cast<Op>(i));
  EXPECT_EQ(operator_text(Op::GreaterThanOrEqual), "greater_than_or_equal");
  EXPECT_FALSE(parse_operator("Equals"));
}

TEST(AbacPatternCacheTest, BadPatternCompiledOnceAndCacheBounded) {
  const std::size_t before = pattern_cache_compilations();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(evaluate_operator(Op::RegexMatch, Value("x"), Value("(unclosed")));
  EXPECT_EQ(pattern_cache_compilations(), before + 1);
  for (std::size_t i = 0; i < kPatternCacheCapacity + 10; ++i)
    (void)evaluate_operator(Op::RegexMatch, Value("x"), Value("p" + std::to_string(i)));
  EXPECT_EQ(pattern_cache_size(), kPatternCacheCapacity);
  // The oldest patterns were evicted; a returning one is compiled again and still answers.
  const std::size_t compiled = pattern_cache_compilations();
  EXPECT_TRUE(evaluate_operator(Op::RegexMatch, Value("p0"), Value("p0")));
  EXPECT_EQ(pattern_cache_compilations(), compiled + 1);
}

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
  EXPECT_EQ(p.match_request(subject, none, "read", none), AbacMatch::Applicable);
  EXPECT_EQ(p.match_request(subject, none, "write", none), AbacMatch::NotApplicable);
  p.subject_conditions = {{"dept", Value("eng"), Op::Equals}, {"level", Value(2), Op::GreaterThan}};
  EXPECT_EQ(p.match_request(subject, none, "read", none), AbacMatch::Applicable);
  p.resource_conditions = {{"owner", Value(), Op::IsNull}};
  EXPECT_EQ(p.match_request(subject, none, "read", none), AbacMatch::Applicable);
  p.environment_conditions = {{"ip", Value(), Op::IsNotNull}};
  EXPECT_EQ(p.match_request(subject, none, "read", none), AbacMatch::NotApplicable);
  AbacPolicy bare = policy("bare", AbacEffect::Allow, std::nullopt);
  EXPECT_EQ(bare.match_request(subject, none, "read", none), AbacMatch::Unconstrained);
}

AbacEvaluation decide(std::vector<AbacPolicy> policies, AbacStrategy strategy) {
  return AbacEvaluator(std::move(policies), strategy).evaluate({}, {}, "read", {});
}

TEST(AbacEvaluatorTest, Strategies) {
  const auto allow_a = policy("A", AbacEffect::Allow);
  const auto deny_b = policy("B", AbacEffect::Deny);
  const auto allow_c = policy("C", AbacEffect::Allow);

  auto d = decide({allow_a, deny_b, allow_c}, AbacStrategy::DenyOverride);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.matched_policy_id, "B");
  EXPECT_EQ(d.reason, "deny override: policy 'B' denied access");

  d = decide({allow_a, allow_c}, AbacStrategy::DenyOverride);
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.effect, AbacEffect::Allow);
  EXPECT_EQ(d.matched_policy_id, "A");
  EXPECT_EQ(d.reason, "allowed: no deny policies matched");

  d = decide({deny_b, allow_a}, AbacStrategy::FirstApplicable);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.reason, "policy 'B' matched with effect Deny");

  d = decide({}, AbacStrategy::FirstApplicable);
  EXPECT_FALSE(d.allowed);
  EXPECT_FALSE(d.effect);
  EXPECT_FALSE(d.matched_policy_id);
  EXPECT_EQ(d.reason, "no applicable ABAC policy found, denied by default");

  AbacEvaluator only_bare({policy("bare", AbacEffect::Allow, std::nullopt)}, AbacStrategy::DenyOverride);
  EXPECT_EQ(only_bare.unconstrained_policy_ids(), std::vector<std::string>{"bare"});
  EXPECT_EQ(only_bare.evaluate({}, {}, "read", {}).reason, "no applicable ABAC policy found, denied by default");
  only_bare.add_policy(allow_a);
  EXPECT_EQ(only_bare.policy_count(), 2u);
  EXPECT_TRUE(only_bare.evaluate({}, {}, "read", {}).allowed);
}

}  // namespace
}  // namespace verided::enterprise::abac
