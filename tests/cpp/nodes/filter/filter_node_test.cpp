// FilterNode and its expression language: parse errors at any depth, the operators over
// kinds and missing fields, regex compile failures met only at a String field and never
// cached, the nesting bound, and one node filtering from several threads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "nodes/transform/filter/filter_expression.hpp"
#include "nodes/transform/filter/filter_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::filter {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::run;

// Built once, on first use, and shared by the tests below. The initialisation of a local static is
// thread-safe, and the object is never deleted, so it stays usable until the process ends.
const workflow::NodeRegistry& registry() {
  static const auto* r = [] {
    auto* made = new workflow::NodeRegistry();
    register_filter_node(*made);
    return made;
  }();
  return *r;
}

ValueMap cond(std::string field, std::string op, Value value) {
  return {{"field", field}, {"op", op}, {"value", value}};
}

// The expression goes in as a run input rather than as configuration, so a malformed one comes
// back as the error of the run and not as a refusal to create the node.
workflow::NodeResult filter(Value data, Value expression, ValueMap config = {}) {
  auto node = registry().create("FilterNode", std::move(config));
  EXPECT_TRUE(node) << node.error().message();
  return run(**node, {{"data", std::move(data)}, {"expression", std::move(expression)}});
}

// The items an expression keeps, by their "n" field.
std::vector<std::int64_t> kept(const Array& data, Value expression) {
  // Each kept item must be an Object with an Integer "n", as the ids are read without a check.
  // After a failed run the list stays empty, and the expectation has already recorded the error.
  auto out = filter(data, std::move(expression));
  EXPECT_TRUE(out) << error_of(out);
  std::vector<std::int64_t> ns;
  if (out)
    for (const Value& item : out->find("filtered")->as_array()) ns.push_back(item.as_object().find("n")->as_integer());
  return ns;
}

using Ns = std::vector<std::int64_t>;

TEST(FilterExpression, OperatorsOverKindsAndMissingFields) {
  // Items 1 and 2 hold the same number as an Integer and as a double, item 3 holds the text "1",
  // and item 4 holds NaN. Only item 4 has "z", an explicit null, which differs from a missing
  // field. "o" is an Object in 1 and 3 but a plain text in 2.
  const Array data{
      ValueMap{{"n", 1}, {"v", 1}, {"s", "hello"}, {"a", Array{1, 2.0, "x"}}, {"o", ValueMap{{"c", "Paris"}}}},
      ValueMap{{"n", 2}, {"v", 1.0}, {"s", "cab"}, {"o", "flat"}},
      ValueMap{{"n", 3}, {"v", "1"}, {"a", Array{}}, {"o", ValueMap{{"", 5}}}},
      ValueMap{{"n", 4}, {"v", std::nan("")}, {"z", nullptr}}, Value("not an object")};
  struct Case {
    Value expression;
    Ns expected;
  };
  // A missing field makes a comparison false, and "not" turns that into true: not(s equals
  // "hello") keeps 3 and 4, which have no "s", while "not_equals" would drop them. NaN differs
  // from 1 but passes none of the orderings. "o." looks up the empty key inside "o", so it finds
  // the 5 of item 3. A regex is searched for, not matched whole: "ab" finds "cab", "^ab" does not.
  // In the last case "and" wins over the comparison beside it; otherwise only item 1 would be
  // kept.
  const std::vector<Case> cases{
      {cond("v", "equals", 1), {1, 2}},
      {cond("v", "not_equals", 1), {3, 4}},  // items without "v" are never kept
      {ValueMap{{"not", cond("s", "equals", "hello")}}, {2, 3, 4}},
      {cond("a", "contains", 2), {1}},
      {cond("a", "contains", 2.0), {1}},
      {cond("s", "contains", "ell"), {1}},
      {cond("s", "contains", ""), {1, 2}},
      {cond("s", "contains", 1), {}},
      {cond("v", "gt", 0.5), {1, 2}},
      {cond("v", "gte", 1), {1, 2}},
      {cond("v", "lt", 1), {}},
      {cond("v", "lte", 1.0), {1, 2}},
      {cond("v", "gt", "0"), {}},
      {cond("v", "in_list", Array{1, 2, 3}), {1, 2}},
      {cond("v", "in_list", 1), {}},
      {cond("z", "equals", nullptr), {4}},
      {cond("o.c", "equals", "Paris"), {1}},
      {cond("o.", "equals", 5), {3}},
      {cond("s", "regex", "^ab"), {}},
      {cond("s", "regex", "ab"), {2}},
      {cond("s", "regex", "l+o$"), {1}},
      {ValueMap{{"and", Array{}}}, {1, 2, 3, 4}},
      {ValueMap{{"or", Array{}}}, {}},
      {ValueMap{{"not", ValueMap{{"or", Array{}}}}}, {1, 2, 3, 4}},
      {ValueMap{{"and", Array{cond("v", "equals", 1), cond("s", "contains", "c")}}}, {2}},
      {ValueMap{{"or", Array{cond("n", "equals", 4), cond("s", "contains", "c")}}}, {2, 4}},
      {ValueMap{{"and", Array{}}, {"field", "n"}, {"op", "equals"}, {"value", 1}}, {1, 2, 3, 4}},
  };
  const Array objects(data.begin(), data.end() - 1);  // the item that is not an Object has no "n"
  for (const Case& c : cases) EXPECT_EQ(kept(objects, c.expression), c.expected) << c.expression.debug();
  // An empty "and" keeps the item that is not an Object too.
  auto all = filter(data, ValueMap{{"and", Array{}}});
  // Five is the four Objects plus the text item. An empty "and" has no condition to fail, so
  // nothing looks for a field in the text.
  ASSERT_TRUE(all) << error_of(all);
  EXPECT_EQ(all->find("count")->as_integer(), 5);
}

TEST(FilterExpression, ParseErrorsNameTheFixedPathAtAnyDepth) {
  struct Case {
    Value expression;
    std::string message;
  };
  // The checks run in the order field, op, value, so each case gets one step further than the one
  // before it. The path leaves out the nesting: a bad field inside "and" is still reported as
  // expression.field. "EQUALS" passes the operator check, which is why its error is about the
  // missing value.
  const std::vector<Case> cases{
      {"x", "invalid input 'expression': expected an object, got a string (value not shown)"},
      {ValueMap{{"and", 1}}, "invalid input 'expression.and': expected array of filter expressions, got integer"},
      {ValueMap{{"or", ValueMap{}}}, "invalid input 'expression.or': expected array of filter expressions, got object"},
      {ValueMap{}, "invalid input 'expression.field': expected string field name, got missing"},
      {ValueMap{{"and", Array{ValueMap{{"field", 1}}}}},
       "invalid input 'expression.field': expected string field name, got integer"},
      {ValueMap{{"field", "a"}}, "missing required input: expression.op"},
      {ValueMap{{"field", "a"}, {"op", 3}},
       "invalid input 'expression.op': expected a string, one of \"equals\", \"not_equals\", \"contains\", \"gt\", \"gte\", \"lt\", \"lte\", \"regex\", \"in_list\", got an integer (value not shown)"},
      // An operator is read with its case and separators folded; a near miss is refused with the nearest.
      {ValueMap{{"not", ValueMap{{"field", "a"}, {"op", "EQUALS"}}}}, "missing required input: expression.value"},
      {ValueMap{{"not", ValueMap{{"field", "a"}, {"op", "EQULS"}}}},
       "invalid input 'expression.op': expected one of \"equals\", \"not_equals\", \"contains\", \"gt\", \"gte\", \"lt\", \"lte\", \"regex\", \"in_list\", got \"EQULS\" (did you mean \"equals\"?)"},
      {ValueMap{{"field", "a"}, {"op", "equals"}}, "missing required input: expression.value"},
  };
  // The data is empty, so no item is ever tested and these errors can only come from reading the
  // expression.
  for (const Case& c : cases) EXPECT_EQ(error_of(filter(Array{}, c.expression)), c.message) << c.expression.debug();
}

// The innermost comparison counts as a level, which is why the loop starts at 1: nested_nots(128)
// is 127 "not" objects around one comparison.
Value nested_nots(int levels) {
  Value expression = cond("n", "equals", 1);
  for (int i = 1; i < levels; ++i) expression = ValueMap{{"not", std::move(expression)}};
  return expression;
}

TEST(FilterExpression, NestingDeeperThan128LevelsIsRefused) {
  // The limit is inclusive: 128 levels parse and 129 do not. Calling the parser directly keeps the
  // node and its inputs out of the test.
  EXPECT_TRUE(FilterExpr::parse(nested_nots(128)));
  auto deep = FilterExpr::parse(nested_nots(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(),
            "invalid input 'expression': expected at most 128 levels of nesting, got more than 128 levels");
  // The bound covers nesting through arrays too. The loop wraps the comparison in 999 "and"
  // objects, 1000 levels in all, far past the limit.
  Value wide_and = cond("n", "equals", 1);
  for (int i = 1; i < 1000; ++i) wide_and = ValueMap{{"and", Array{std::move(wide_and)}}};
  EXPECT_FALSE(FilterExpr::parse(wide_and));
}

TEST(FilterExpression, BadPatternsFailOnlyAtStringFieldsAndEveryTime) {
  const Value bad = cond("s", "regex", "(unclosed");
  // One item has an Integer "s" and the other has none, so the broken pattern never meets a text.
  // The run succeeds and keeps nothing.
  auto quiet = filter(Array{ValueMap{{"s", 5}}, ValueMap{}}, bad);
  ASSERT_TRUE(quiet) << error_of(quiet);
  EXPECT_EQ(quiet->find("count")->as_integer(), 0);
  // The second round uses the same pattern text, so it would show a failed compile being
  // remembered as something usable. Only the start of the message is compared; the detail after it
  // is left open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string message = error_of(filter(Array{ValueMap{{"s", "x"}}}, bad));
    EXPECT_TRUE(
        message.starts_with("invalid input 'expression.value': expected valid regex pattern, got invalid regex: "))
        << message;
  }
  // A pattern that is not text is an error once "s" is a text, unlike "contains" with an Integer,
  // which simply keeps nothing in the table above.
  EXPECT_EQ(error_of(filter(Array{ValueMap{{"s", "x"}}}, cond("s", "regex", 1))),
            "invalid input 'expression.value': expected string regex pattern, got integer");
}

TEST(FilterNode, InputsConfigurationAndCounts) {
  const ValueMap config{{"expression", cond("n", "gt", 1)}};
  auto node = registry().create("FilterNode", config);
  ASSERT_TRUE(node);
  auto out = run(**node, {{"data", Array{ValueMap{{"n", 1}}, ValueMap{{"n", 2}}, ValueMap{{"n", 3}}}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(
      *out,
      (ValueMap{{"filtered", Array{ValueMap{{"n", 2}}, ValueMap{{"n", 3}}}}, {"count", 2}, {"dropped_count", 1}}));
  // The input expression overrides the configured one, even when it is malformed.
  auto overridden = run(**node, {{"data", Array{ValueMap{{"n", 1}}}}, {"expression", cond("n", "equals", 1)}});
  EXPECT_EQ(overridden->find("count")->as_integer(), 1);
  // A malformed input expression is an error of its own: the node does not fall back to the valid
  // one it was configured with.
  EXPECT_EQ(error_of(run(**node, {{"data", Array{}}, {"expression", "x"}})),
            "invalid input 'expression': expected an object, got a string (value not shown)");
  // A node may be created without an expression; its absence shows up only at a run. With both
  // inputs missing, data is reported first.
  auto bare = registry().create("FilterNode", {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(error_of(run(**bare, {{"data", Array{}}})), "missing required input: expression");
  EXPECT_EQ(error_of(run(**bare, {})), "missing required input: data");
  EXPECT_EQ(error_of(run(**bare, {{"data", ValueMap{}}})),
            "invalid input 'data': expected an array, got an object (value not shown)");
  // A configured expression is parsed when the node is made, so a bad one stops creation, with the
  // same message it would give as an input.
  auto refused = registry().create("FilterNode", {{"expression", ValueMap{{"field", "a"}, {"op", "equals"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "missing required input: expression.value");
}

TEST(FilterNode, OneNodeFiltersFromSeveralThreads) {
  // Matches the items whose number ends in an even digit: of item-0 to item-199 that is 100, the
  // count every thread expects below.
  auto node = registry().create("FilterNode", {{"expression", cond("s", "regex", "^item-[0-9]*[02468]$")}});
  ASSERT_TRUE(node);
  Array data;
  for (int i = 0; i < 200; ++i) data.push_back(ValueMap{{"s", fmt::format("item-{}", i)}});
  std::atomic<int> failures{0};
  {
    // The jthreads join when this block closes, so the failure count is read only after all of
    // them have finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        // The thread number is a single digit, so the 6 times 30 rounds give 180 different
        // patterns: thread 1 in round 2 looks for "-12$". The configured pattern stays the same
        // for all threads, so it is the shared look-up.
        for (int i = 0; i < 30; ++i) {
          // A fresh pattern per round as well, so compiles race with look-ups.
          auto own = run(**node, {{"data", data}, {"expression", cond("s", "regex", fmt::format("-{}{}$", t, i))}});
          auto out = run(**node, {{"data", data}});
          // A pattern that never compiles, tried by every thread, fails every time.
          auto bad = run(**node, {{"data", data}, {"expression", cond("s", "regex", "(item")}});
          // The last condition is the other way round: a run with the unclosed pattern that
          // succeeds is the failure.
          if (!own || !out || out->find("count")->as_integer() != 100 || bad) failures++;
        }
      });
  }
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace verided::nodes::filter
