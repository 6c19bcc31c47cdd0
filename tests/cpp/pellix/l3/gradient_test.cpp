/*
 * Checks the gradient settings that decide when budget use is flagged or held, first their
 * validation and then their JSON form. Validation stops at the first broken rule, and the reader
 * likewise returns one error, so the expected messages fix the order of checks too. The resource
 * snapshot at the end follows the same reader rules.
 */
#include "pellix/l3/gradient.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

TEST(PlanGradient, ValidationReportsTheFirstFailedCheck) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // Each edit is applied to a fresh default gradient, which is valid by itself as the first row
    // shows. `std::function` is needed because some of the lambdas capture the local NaN and
    // infinity.
    std::function<void(PlanGradient&)> edit;
    std::string_view message;  // empty: valid
  };
  const Case cases[] = {
      {[](PlanGradient&) {}, ""},
      {[](PlanGradient& g) { g.budget_flag_threshold = 0.95; }, "flag threshold (0.95) must be < hold threshold (0.95)"},
      {[](PlanGradient& g) {
         // Both ends of the range are allowed. Flag must be strictly below hold, which is why the
         // row above fails with two equal values of 0.95.
         g.budget_flag_threshold = 0.0;
         g.budget_hold_threshold = 1.0;
       },
       ""},
      {[&](PlanGradient& g) {
         // Four rules are broken at once, and the finite check on the flag threshold must win.
         // Moving another check ahead of it would change the message.
         g.budget_flag_threshold = nan;
         g.budget_hold_threshold = 7;
         g.after_retry_exhaustion = GradientZone::Flagged;
         g.resolution_timeout = {};
       },
       "non-finite gradient threshold: budget_flag_threshold = NaN"},
      {[](PlanGradient& g) { g.budget_flag_threshold = 1.5; }, "threshold budget_flag_threshold = 1.5 outside [0.0, 1.0]"},
      {[](PlanGradient& g) { g.budget_hold_threshold = -0.5; },
       "threshold budget_hold_threshold = -0.5 outside [0.0, 1.0]"},
      {[](PlanGradient& g) { g.after_retry_exhaustion = GradientZone::Flagged; },
       "after_retry_exhaustion must be Held or Blocked, got Flagged"},
      {[](PlanGradient& g) { g.after_retry_exhaustion = GradientZone::Blocked; }, ""},
      {[](PlanGradient& g) { g.optional_node_failure = GradientZone::Held; }, ""},
      {[](PlanGradient& g) { g.optional_node_failure = GradientZone::Blocked; },
       "optional_node_failure must not be Blocked"},
      {[](PlanGradient& g) { g.resolution_timeout = {}; }, "resolution_timeout must be > 0"},
      {[](PlanGradient& g) { g.resolution_timeout = {0, 1}; }, ""},
      {[](PlanGradient& g) { g.dimension_thresholds["financial"] = {0.9, 0.5}; },
       "flag threshold (0.9) must be < hold threshold (0.5)"},
      {[&](PlanGradient& g) { g.dimension_thresholds["financial"] = {inf, 0.5}; },
       "non-finite gradient threshold: financial.flag_threshold = inf"},
      {[](PlanGradient& g) { g.dimension_thresholds["ops"] = {0.1, 2}; },
       "threshold ops.hold_threshold = 2 outside [0.0, 1.0]"},
  };
  for (const Case& c : cases) {
    PlanGradient g;
    c.edit(g);
    auto r = g.validate();
    // Success is mapped to an empty string so that valid and invalid rows share one comparison.
    // Thresholds set per dimension go through the same checks, with the dimension's name in front
    // of the field, as in `financial.flag_threshold`.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

TEST(PlanGradient, JsonRoundTripAndReaderRules) {
  PlanGradient g;
  g.dimension_thresholds["financial"] = {0.5, 0.75};
  const std::string text = g.serialize();
  // The text is compared in full, so member order is part of the contract. A duration is written
  // as separate seconds and nanoseconds, here 300 and 0.
  EXPECT_EQ(text,
            R"({"retry_budget":2,"after_retry_exhaustion":"Held","resolution_timeout":{"secs":300,"nanos":0},)"
            R"("optional_node_failure":"Flagged","budget_flag_threshold":0.8,"budget_hold_threshold":0.95,)"
            R"("dimension_thresholds":{"financial":{"flag_threshold":0.5,"hold_threshold":0.75}}})");
  auto back = PlanGradient::deserialize(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, g);
  // Structs can also be read from an array by position, nested ones included: `[5,7]` becomes 5
  // seconds and 7 nanoseconds. Reordering the fields would silently change the meaning of such
  // input.
  auto array = PlanGradient::deserialize(R"([1,"Blocked",[5,7],"Held",0.1,0.2,{}])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->resolution_timeout, (Duration{5, 7}));
  EXPECT_EQ(array->after_retry_exhaustion, GradientZone::Blocked);

  // Missing fields are reported in declaration order: with only `budget_hold_threshold` given,
  // `retry_budget` is named. Array elements are checked as they are read, so `[-1]` fails on its
  // value before its length matters. The threshold map must be present and may not be null, even
  // though an empty one is accepted.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"retry_budget":2,"after_retry_exhaustion":"Held","resolution_timeout":{"secs":1,"nanos":0},)"
       R"("optional_node_failure":"Flagged","budget_flag_threshold":0.8,"budget_hold_threshold":0.95})",
       "missing field `dimension_thresholds`"},
      {R"({"budget_hold_threshold":0.9})", "missing field `retry_budget`"},
      {R"([-1])", "invalid value: integer `-1`, expected u64"},
      {R"([1,"held"])", "unknown variant `held`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {R"([1,"Held",{"secs":1},"Held",0.1,0.2,{}])", "missing field `nanos`"},
      {R"([1,"Held",[1,0],"Held",0.1,0.2,null])", "invalid type: null, expected a map"},
      {R"([1,"Held",[1,0],"Held",0.1,0.2,{"f":{"flag_threshold":0.1}}])", "missing field `hold_threshold`"},
      {R"({"retry_budget":1,"retry_budget":2})", "duplicate field `retry_budget`"},
  };
  for (const auto& [input, message] : refusals) {
    auto r = PlanGradient::deserialize(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().message, message) << input;
  }
}

TEST(ResourceSnapshot, AllFourMembersRequired) {
  ResourceSnapshot s{1.5, 3, 2.0, 4};
  std::string text;
  write_json(text, s);
  // A whole number in a floating-point field keeps its decimal, as in `2.0`, whereas integer
  // fields have none. When reading, plain `1` and `2` are accepted for the floating-point fields,
  // so the last check fails only on the absent member.
  EXPECT_EQ(text, R"({"financial_spent":1.5,"actions_executed":3,"elapsed_seconds":2.0,"messages_sent":4})");
  EXPECT_EQ(*core::json::read<ResourceSnapshot>(text), s);
  EXPECT_EQ(core::json::read<ResourceSnapshot>(R"({"financial_spent":1,"actions_executed":3,"elapsed_seconds":2})")
                .error()
                .message,
            "missing field `messages_sent`");
}

}  // namespace
}  // namespace verided::pellix::l3
