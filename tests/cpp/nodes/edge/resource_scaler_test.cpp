// ResourceScalerNode: clamped horizontal targets, CPU-driven targets with saturating casts,
// plans weighing memory, and the operation errors.
#include <gtest/gtest.h>

#include <limits>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Returns the raw result so that both errors and outputs can be checked. It suits settings that
// are accepted; refused ones have to go through the factory, where the error can be read.
workflow::NodeResult scale(ValueMap inputs, ValueMap config = {}) {
  auto node = make_node(*resource_scaler_factory(), std::move(config));
  return run(*node, std::move(inputs));
}

// Filled by position. The name is there to identify the row when a check fails, and an empty
// config means the default settings.
struct TargetCase {
  const char* name;
  ValueMap inputs;
  ValueMap config;
  std::int64_t target;
  const char* direction;
};

TEST(ResourceScalerTest, TargetsAreClampedAndDirectionsFollowThem) {
  const double inf = std::numeric_limits<double>::infinity();
  // By default targets are kept between 1 and 100, so 500 becomes 100 and 0 becomes 1. The
  // direction compares the clamped target with the current count. Auto-scaling multiplies by usage
  // over target: 4 * 90 / 60 = 6 and 10 * 12 / 60 = 2. The infinite case raises the maximum to the
  // integer bound, since the default of 100 would hide whether the conversion saturated.
  const TargetCase cases[] = {
      {"above max", {{"operation", "scale_horizontal"}, {"target_instances", 500}}, {}, 100, "up"},
      {"below min",
       {{"operation", "scale_horizontal"}, {"current_instances", 3}, {"target_instances", 0}},
       {},
       1,
       "down"},
      {"auto up", {{"operation", "auto_scale"}, {"current_instances", 4}, {"cpu_percent", 90.0}}, {}, 6, "up"},
      {"auto down", {{"operation", "auto_scale"}, {"current_instances", 10}, {"cpu_percent", 12.0}}, {}, 2, "down"},
      {"auto defaults", {{"operation", "auto_scale"}}, {}, 1, "none"},
      {"integer target cpu ignored",
       {{"operation", "auto_scale"}, {"current_instances", 4}, {"cpu_percent", 90.0}},
       {{"target_cpu_percent", 70}},
       6,
       "up"},
      // An infinite ratio saturates to the integer bound and is clamped, never undefined.
      {"huge cpu",
       {{"operation", "auto_scale"}, {"current_instances", 2}, {"cpu_percent", inf}},
       {{"max_instances", std::numeric_limits<std::int64_t>::max()}},
       std::numeric_limits<std::int64_t>::max(),
       "up"},
  };
  for (const auto& c : cases) {
    auto out = scale(c.inputs, c.config);
    // Ends the test if a run fails, because the lines below dereference its result.
    ASSERT_TRUE(out) << c.name << ": " << error_of(out);
    EXPECT_EQ(*out->find("target_instances"), Value(c.target)) << c.name;
    EXPECT_EQ(*out->find("scale_direction"), Value(c.direction)) << c.name;
  }
}

TEST(ResourceScalerTest, ACountOrPercentageOfTheWrongKindIsRefused) {
  // A whole number written as a float is still refused as a count, so 5.0 is not quietly turned
  // into 5.
  EXPECT_EQ(error_of(scale({{"operation", "scale_horizontal"}, {"current_instances", 3}, {"target_instances", 5.0}})),
            "invalid input 'target_instances': expected an integer, got a float (value not shown)");
  // Text that looks like a number is refused too, instead of falling back to the default
  // percentage.
  EXPECT_EQ(error_of(scale({{"operation", "auto_scale"}, {"cpu_percent", "90"}})),
            "invalid input 'cpu_percent': expected a number, got a string (value not shown)");
  // Settings that would plan a negative count, crossed bounds or a division by zero are
  // refused when the node is made.
  const std::pair<ValueMap, const char*> refused[] = {
      {{{"max_instances", "10"}}, "invalid input 'max_instances': expected a non-negative integer, got a string (value not shown)"},
      {{{"max_instances", -1}}, "invalid input 'max_instances': expected a non-negative integer, got -1"},
      {{{"min_instances", 10}, {"max_instances", 5}}, "invalid input 'max_instances': expected at least min_instances (10), got 5"},
      {{{"target_cpu_percent", 0.0}}, "invalid input 'target_cpu_percent': expected a finite number greater than 0, got 0.0"},
      {{{"cooldown_seconds", 1.5}}, "invalid input 'cooldown_seconds': expected a non-negative integer, got a float (value not shown)"},
  };
  for (const auto& [config, error] : refused) {
    // Calls the factory directly because the refusal has to happen at creation, before there is a
    // node to run.
    auto made = resource_scaler_factory()->create(config);
    // Must come first: there is an error to read only if creation failed.
    ASSERT_FALSE(made) << config.debug();
    EXPECT_EQ(made.error().message(), error);
  }
}

TEST(ResourceScalerTest, MessagesCarryTheFormattedFigures) {
  auto out = scale({{"operation", "auto_scale"}, {"current_instances", 4}, {"cpu_percent", 90.0}});
  // CPU at 90 against the default target of 60 gives 4 * 90 / 60 = 6. Percentages are printed with
  // one decimal and instance counts as whole numbers.
  EXPECT_EQ(*out, (ValueMap{{"action", "auto_scale"},
                            {"current_instances", 4},
                            {"target_instances", 6},
                            {"scale_direction", "up"},
                            {"message", "Auto-scale: CPU at 90.0% (target: 60.0%), scaling from 4 to 6 instances"}}));
  EXPECT_EQ(
      *scale({{"operation", "scale_horizontal"}, {"current_instances", 2}, {"target_instances", 3}})->find("message"),
      Value("Horizontal scaling from 2 to 3 instances (direction: up)"));
  // The direction is up even though 1 core and 1 GB are below the defaults of 2 and 4 shown in the
  // next check, so it does not come from comparing sizes.
  EXPECT_EQ(*scale({{"operation", "scale_vertical"}, {"cpu_cores", 1}, {"memory_gb", 1}}),
            (ValueMap{{"action", "scale_vertical"},
                      {"cpu_cores", 1},
                      {"memory_gb", 1},
                      {"scale_direction", "up"},
                      {"message", "Vertical scaling to 1 CPU cores and 1 GB memory"}}));
  EXPECT_EQ(*scale({{"operation", "scale_vertical"}})->find("message"),
            Value("Vertical scaling to 2 CPU cores and 4 GB memory"));
}

TEST(ResourceScalerTest, PlanTakesTheLargerOfTheCpuAndMemoryTargets) {
  // CPU at 30 is half its target of 60, so it would shrink two instances to 2 * 30 / 60 = 1.
  // Memory at 140 asks for 4, and the plan follows memory because going by CPU would leave it
  // short.
  auto out = scale({{"operation", "plan"}, {"current_instances", 2}, {"cpu_percent", 30.0}, {"memory_percent", 140.0}},
                   {{"cooldown_seconds", 60}});
  ASSERT_TRUE(out) << error_of(out);
  // The plan repeats the settings it was made under, with the cooldown from the config and the
  // others at their defaults. It also keeps both separate targets, so a reader can see which
  // resource decided.
  const ValueMap plan{{"current_instances", 2},
                      {"target_instances", 4},
                      {"min_instances", 1},
                      {"max_instances", 100},
                      {"cooldown_seconds", 60},
                      {"target_cpu_percent", 60.0},
                      {"metrics", ValueMap{{"cpu_percent", 30.0}, {"memory_percent", 140.0}}},
                      {"cpu_based_target", 1},
                      {"memory_based_target", 4}};
  // The chosen target appears inside the plan and again at the top level, and the two must agree.
  EXPECT_EQ(*out, (ValueMap{{"action", "plan"},
                            {"plan", plan},
                            {"target_instances", 4},
                            {"message", "Scaling plan generated: 2 -> 4 instances"}}));
  // A NaN percentage does not fail the plan. In the metrics it is replaced by an empty value, as
  // JSON has no way to write NaN.
  auto odd = scale({{"operation", "plan"}, {"cpu_percent", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(*odd->find("plan")->as_object().find("metrics")->as_object().find("cpu_percent"), Value());
}

TEST(ResourceScalerTest, RefusesUnknownOperations) {
  // The node has no default operation, so empty inputs are an error.
  EXPECT_EQ(error_of(scale({})), "missing required input: operation");
  EXPECT_EQ(error_of(scale({{"operation", "scale"}})),
            "invalid input 'operation': expected one of \"scale_horizontal\", \"scale_vertical\", \"auto_scale\", \"plan\", got "
            "\"scale\" (did you mean \"scale_horizontal\"?)");
  // Succeeds with a capital letter and no figures, so the operation name is matched regardless of
  // case and the plan falls back to its defaults.
  EXPECT_TRUE(scale({{"operation", "Plan"}}));
}

}  // namespace
}  // namespace verided::nodes::edge
