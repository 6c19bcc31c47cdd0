// ResourceOptimizerNode: scale-out and scale-in decisions with savings, efficiency scores
// and right-sizing toward 60 % utilisation.
#include <gtest/gtest.h>

#include <limits>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// For runs that are expected to succeed. A failure is recorded here with its message, and the
// caller gets an empty map, so that a missing result is not dereferenced.
ValueMap optimize(ValueMap inputs) {
  auto node = make_node(*resource_optimizer_factory());
  auto out = run(*node, std::move(inputs));
  EXPECT_TRUE(out) << error_of(out);
  return out ? *out : ValueMap{};
}

TEST(ResourceOptimizerTest, OptimizeScalesOutOrInAgainstStrictThresholds) {
  // With no figures given, the node assumes one instance and a load that calls for no change.
  EXPECT_EQ(optimize({{"operation", "optimize"}}),
            (ValueMap{{"recommendations", Array{"Current resource allocation is within acceptable thresholds"}},
                      {"action", "none"},
                      {"target_instances", 1},
                      {"estimated_savings", 0.0}}));
  // Four instances grow by half to six. Memory was not given and shows up in the text as its
  // default of 50.0. Scaling out saves nothing, so the savings stay at 0.0.
  EXPECT_EQ(optimize({{"operation", "optimize"}, {"cpu_percent", 90.0}, {"current_instances", 4}}),
            (ValueMap{{"recommendations",
                       Array{"Scale out from 4 to 6 instances due to high utilization (CPU: 90.0%, Memory: 50.0%)"}},
                      {"action", "scale_out"},
                      {"target_instances", 6},
                      {"estimated_savings", 0.0}}));
  // Four instances are halved to two, and dropping two of four gives savings of 50 percent.
  EXPECT_EQ(
      optimize({{"operation", "optimize"}, {"cpu_percent", 10.0}, {"memory_percent", 10.0}, {"current_instances", 4}}),
      (ValueMap{{"recommendations",
                 Array{"Scale in from 4 to 2 instances due to low utilization (CPU: 10.0%, Memory: 10.0%)"}},
                {"action", "scale_in"},
                {"target_instances", 2},
                {"estimated_savings", 50.0}}));

  // The rows leave out the operation, which the loop adds.
  struct Case {
    ValueMap inputs;
    std::int64_t target;
    const char* action;
  };
  // The largest 64-bit signed value, for which growing by half would overflow, and signed overflow
  // is undefined behaviour in C++.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // One instance grows to two and zero to one, so scaling out adds at least one as long as there
  // is room. High CPU alone is enough to scale out, but low CPU with memory at 50 is not enough to
  // scale in. At exactly 80 nothing happens. Scaling in stops at one instance while still
  // reporting scale_in.
  const Case cases[] = {
      {{{"cpu_percent", 90.0}, {"current_instances", 1}}, 2, "scale_out"},
      {{{"cpu_percent", 90.0}, {"current_instances", 0}}, 1, "scale_out"},
      // The count saturates instead of overflowing.
      {{{"cpu_percent", 90.0}, {"current_instances", top}}, top, "scale_out"},
      {{{"cpu_percent", 10.0}, {"memory_percent", 10.0}, {"current_instances", 1}}, 1, "scale_in"},
      {{{"cpu_percent", 10.0}, {"memory_percent", 50.0}, {"current_instances", 4}}, 4, "none"},
      {{{"cpu_percent", 80.0}, {"current_instances", 4}}, 4, "none"},
      // An Integer percentage is a number like any other.
      {{{"cpu_percent", 95}, {"current_instances", 4}}, 6, "scale_out"},
  };
  for (const auto& c : cases) {
    // Copied because the table is const and the operation still has to be added.
    ValueMap inputs = c.inputs;
    inputs["operation"] = "optimize";
    const ValueMap out = optimize(inputs);
    EXPECT_EQ(*out.find("target_instances"), Value(c.target)) << inputs.debug();
    EXPECT_EQ(*out.find("action"), Value(c.action)) << inputs.debug();
  }
  const ValueMap single = optimize({{"operation", "optimize"}, {"cpu_percent", 10.0}, {"memory_percent", 10.0}});
  // With one instance the target is also one, so there is no change to describe and the list is
  // empty, although the action is scale_in as in the table.
  EXPECT_EQ(*single.find("recommendations"), Value(Array{}));
}

TEST(ResourceOptimizerTest, EvaluateScoresBothResourcesWithinZeroToHundred) {
  struct Case {
    double cpu;
    double memory;
    double score;
    const char* text;
    const char* action;
  };
  // The score is the mean of one score per resource. At 90 CPU scores 60 and memory at 50 scores
  // 100, giving 80; at 95 CPU scores 50, giving 75. On the low side 10 scores 10 / 30 of 100,
  // about 33.3. Usage of 150 would fall below zero and is held at 0.
  const Case cases[] = {
      {50.0, 50.0, 100.0, "Resource allocation is efficient.", "none"},
      {90.0, 50.0, 80.0, "Resource allocation is efficient.", "none"},
      {95.0, 50.0, 75.0, "Resource allocation is acceptable but could be improved.", "none"},
      {10.0, 10.0, 10.0 * 3.3333333333333335, "Resource allocation is inefficient. Consider right-sizing.",
       "right_size"},
      {150.0, 150.0, 0.0, "Resource allocation is inefficient. Consider right-sizing.", "right_size"},
  };
  for (const auto& c : cases) {
    const ValueMap out = optimize({{"operation", "evaluate"}, {"cpu_percent", c.cpu}, {"memory_percent", c.memory}});
    // The whole map is compared, so the text and the action must change together with the score.
    EXPECT_EQ(out, (ValueMap{{"efficiency_score", c.score}, {"recommendations", Array{c.text}}, {"action", c.action}}))
        << c.cpu << " " << c.memory;
  }
}

// The target is the current count times usage over 60, taken for CPU and memory, and the larger
// one wins so that neither resource ends up short. In the NaN case memory alone decides: 2 * 120 /
// 60 = 4.
TEST(ResourceOptimizerTest, RightSizeAimsAtSixtyPercent) {
  // CPU asks for 4 * 90 / 60 = 6 and memory for 4 * 30 / 60 = 2, so the count goes to 6.
  EXPECT_EQ(
      optimize(
          {{"operation", "right_size"}, {"cpu_percent", 90.0}, {"memory_percent", 30.0}, {"current_instances", 4}}),
      (ValueMap{{"recommendations", Array{"Increase instances from 4 to 6 to achieve ~60% utilization"}},
                {"target_instances", 6},
                {"action", "resize"}}));
  // Both resources ask for 10 * 30 / 60 = 5, and the text switches from increase to decrease.
  EXPECT_EQ(
      *optimize(
           {{"operation", "right_size"}, {"cpu_percent", 30.0}, {"memory_percent", 30.0}, {"current_instances", 10}})
           .find("recommendations"),
      Value(Array{"Decrease instances from 10 to 5 to achieve ~60% utilization"}));
  EXPECT_EQ(optimize({{"operation", "right_size"}}),
            (ValueMap{{"recommendations", Array{"Current instance count is already right-sized"}},
                      {"target_instances", 1},
                      {"action", "none"}}));
  // Zero usage works out at zero instances; the target is held at one so that the service is not
  // planned away.
  EXPECT_EQ(
      *optimize({{"operation", "right_size"}, {"cpu_percent", 0.0}, {"memory_percent", 0.0}, {"current_instances", 7}})
           .find("target_instances"),
      Value(1));
  // A NaN ratio is passed over in favour of the other.
  EXPECT_EQ(*optimize({{"operation", "right_size"},
                       {"cpu_percent", std::numeric_limits<double>::quiet_NaN()},
                       {"memory_percent", 120.0},
                       {"current_instances", 2}})
                 .find("target_instances"),
            Value(4));
}

TEST(ResourceOptimizerTest, RefusesUnknownOperations) {
  // Made directly because the optimize helper would report the expected errors as test failures.
  auto node = make_node(*resource_optimizer_factory());
  // The type error lists the valid names as well, so the caller sees the choices without a second
  // attempt.
  EXPECT_EQ(error_of(run(*node, {{"operation", 1}})),
            "invalid input 'operation': expected a string, one of \"optimize\", \"evaluate\", \"right_size\", got an integer (value "
            "not shown)");
  // Needs to succeed without any figures: the capital letter is accepted and the defaults fill in
  // the rest.
  EXPECT_TRUE(run(*node, {{"operation", "Optimize"}}));
  EXPECT_EQ(error_of(run(*node, {{"operation", "optimise"}})),
            "invalid input 'operation': expected one of \"optimize\", \"evaluate\", \"right_size\", got \"optimise\" (did you "
            "mean \"optimize\"?)");
}

}  // namespace
}  // namespace verided::nodes::edge
