// EdgeMonitoringNode: classification against the configured thresholds, the fallbacks for
// malformed readings, the strict threshold check and the input errors.
#include <gtest/gtest.h>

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

// Feeds the monitoring node small hand-made fleets and compares whole output maps or exact error
// texts. `reading` builds one complete metrics element, and the fixture's `execute` joins a list
// of them to an operation name, builds a node from the given configuration and returns its result.
// Tests that need an input left out skip `execute` and call `run` on a node of their own. Where no
// configuration is passed, the expected values rest on the node's default limits, under which a
// CPU of 70.0 is already degraded and 90.0 already unhealthy.
ValueMap reading(std::string_view id, double cpu, double memory) {
  return {{"node_id", id}, {"cpu_percent", cpu}, {"memory_percent", memory}};
}

class EdgeMonitoringTest : public ::testing::Test {
 protected:
  // Builds a new node for each call, because the thresholds enter through the configuration at
  // creation and not through the inputs. The result is returned by value and so outlives the node.
  workflow::NodeResult execute(std::string_view operation, Array metrics, ValueMap config = {}) {
    auto node = make_node(*factory_, std::move(config));
    return run(*node, {{"operation", operation}, {"nodes_metrics", std::move(metrics)}});
  }
  // GoogleTest constructs the fixture anew for each test, so no factory is shared between tests.
  std::unique_ptr<workflow::NodeFactory> factory_ = edge_monitoring_factory();
};

TEST_F(EdgeMonitoringTest, AggregateCountsEveryClassAndTakesTheWorstStatus) {
  // The readings sit on the limits: b has exactly 70.0 CPU and is degraded, d has exactly 90.0 and
  // is unhealthy, so classification includes the limit itself. c stays below 70 on CPU but is
  // degraded through its 75.0 memory, so one bad figure is enough.
  auto out = execute("health", {reading("a", 10.0, 10.0), reading("b", 70.0, 10.0), reading("c", 69.9, 75.0),
                                reading("d", 90.0, 10.0)});
  ASSERT_TRUE(out) << error_of(out);
  // The comparison is exact, so the averages are written as sums in list order and not as rounded
  // literals such as 59.975, which could differ in the last bit. One unhealthy node out of four is
  // enough to make the overall status unhealthy.
  EXPECT_EQ(*out, (ValueMap{{"overall_status", "unhealthy"},
                            {"avg_cpu", (10.0 + 70.0 + 69.9 + 90.0) / 4},
                            {"avg_memory", (10.0 + 10.0 + 75.0 + 10.0) / 4},
                            {"node_count", 4},
                            {"healthy_count", 1},
                            {"degraded_count", 2},
                            {"unhealthy_count", 1},
                            {"message", "Aggregated metrics from 4 nodes: 1 healthy, 2 degraded, 1 unhealthy"}}));
}

TEST_F(EdgeMonitoringTest, EmptyFleetGivesTheFixedOutputsOfEachOperation) {
  // An empty fleet is an answer and not an error: the status is unknown instead of healthy, and
  // the averages are 0.0 although there is no count to divide by.
  const ValueMap unknown{{"overall_status", "unknown"},
                         {"node_count", 0},
                         {"avg_cpu", 0.0},
                         {"avg_memory", 0.0},
                         {"message", "No nodes to aggregate"}};
  EXPECT_EQ(*execute("aggregate", {}), unknown);
  // Summary is expected to give the aggregate outputs plus an alerts array, which is present even
  // when it has no entries.
  ValueMap summary = unknown;
  summary["alerts"] = Array{};
  EXPECT_EQ(*execute("summary", {}), summary);
  EXPECT_EQ(
      *execute("threshold", {}),
      (ValueMap{{"alerts", Array{}}, {"all_ok", true}, {"node_count", 0}, {"message", "All nodes within thresholds"}}));
}

TEST_F(EdgeMonitoringTest, IntegerReadingsCountAndSkippedElementsStillAdvanceThePosition) {
  // An Integer is a number: 95 counts as 95.0 and the Integer threshold 50 is in force.
  auto out = execute("aggregate", {Value(5), ValueMap{{"cpu_percent", 91.0}}, ValueMap{{"cpu_percent", 95}}},
                     {{"cpu_unhealthy_threshold", 50}});
  ASSERT_TRUE(out) << error_of(out);
  // The bare 5 is not an object and drops out of the count, leaving two nodes. Both remaining
  // elements lack a memory figure and are still classified, by their CPU alone.
  EXPECT_EQ(*out->find("node_count"), Value(2));
  EXPECT_EQ(*out->find("unhealthy_count"), Value(2));
  EXPECT_EQ(*out->find("healthy_count"), Value(0));
  // A reading of another kind is refused naming its element, never read as 0.
  EXPECT_EQ(error_of(execute("aggregate", {ValueMap{{"cpu_percent", 1.0}}, ValueMap{{"cpu_percent", "95"}}})),
            "invalid input 'nodes_metrics[1].cpu_percent': expected a finite number, got a string (value not shown)");
  // The second element has no id and is named after its index in the input array, so it is node-1
  // although it is the first one kept. Its absent memory prints as 0.0%, the same text that 0.04
  // rounds to, and 95.26 prints as 95.3%.
  auto alerts = execute("summary", {Value(5), ValueMap{{"cpu_percent", 95.26}}, reading("w", 71.0, 0.04)});
  EXPECT_EQ(*alerts->find("alerts"), (Array{"CRITICAL: node-1 is unhealthy (CPU: 95.3%, Memory: 0.0%)",
                                            "WARNING: w is degraded (CPU: 71.0%, Memory: 0.0%)"}));
}

TEST_F(EdgeMonitoringTest, ThresholdCheckIsStrictAndUsesOnlyTheUnhealthyLimits) {
  // The first reading is exactly at 90.0 and raises nothing here, while classification would call
  // it unhealthy. The second breaks both limits and yields two alerts, CPU before memory.
  auto out = execute("threshold", {reading("edge", 90.0, 10.0), reading("hot", 90.06, 99.0)},
                     {{"memory_unhealthy_threshold", 97.6}});
  ASSERT_TRUE(out) << error_of(out);
  // Readings print with one decimal and limits with none: 90.06 becomes 90.1%, and the configured
  // 97.6 shows as 98%. The comparison still uses the unrounded 97.6.
  EXPECT_EQ(*out, (ValueMap{{"alerts", Array{"ALERT: hot CPU at 90.1% exceeds unhealthy threshold (90%)",
                                             "ALERT: hot memory at 99.0% exceeds unhealthy threshold (98%)"}},
                            {"all_ok", false},
                            {"node_count", 2},
                            {"message", "Some nodes exceed thresholds"}}));
}

TEST_F(EdgeMonitoringTest, RefusesBadOperationsBeforeLookingAtTheMetrics) {
  auto node = make_node(*factory_);
  EXPECT_EQ(error_of(run(*node, {})), "missing required input: operation");
  // The capitalised name gets past the operation check, since the complaint is about the next
  // input. Matching therefore ignores case.
  EXPECT_EQ(error_of(run(*node, {{"operation", "Aggregate"}})), "missing required input: nodes_metrics");
  // The metrics are absent here too, yet the error names the operation, which fixes the order of
  // the checks.
  EXPECT_EQ(error_of(run(*node, {{"operation", "agregate"}})),
            "invalid input 'operation': expected one of \"aggregate\", \"health\", \"summary\", \"threshold\", got \"agregate\" (did you "
            "mean \"aggregate\"?)");
  EXPECT_EQ(error_of(run(*node, {{"operation", "summary"}})), "missing required input: nodes_metrics");
  EXPECT_EQ(error_of(run(*node, {{"operation", "summary"}, {"nodes_metrics", ValueMap{{"a", 1}}}})),
            "invalid input 'nodes_metrics': expected an array, got an object (value not shown)");
}

TEST_F(EdgeMonitoringTest, RegisteredMetadataListsTheNodesInputsAndFewerOutputs) {
  const auto& meta = factory_->metadata();
  EXPECT_EQ(meta.type_name, "EdgeMonitoringNode");
  EXPECT_EQ(meta.inputs.size(), 3u);
  // The factory's metadata declares two outputs while a built node lists nine, so the two lists
  // differ on purpose in this test and a change to either needs its own count updated.
  EXPECT_EQ(meta.outputs.size(), 2u);
  auto node = make_node(*factory_);
  EXPECT_EQ(node->input_params().size(), 3u);
  EXPECT_EQ(node->output_params().size(), 9u);
}

}  // namespace
}  // namespace verided::nodes::edge
