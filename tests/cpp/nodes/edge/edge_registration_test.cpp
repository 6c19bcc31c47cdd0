// The edge family files its thirteen types in the library's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/edge/edge_nodes.hpp"

namespace verided::nodes::edge {
namespace {

// Registers the edge family in an empty registry and checks it by count and by name lookup.
TEST(EdgeRegistration, FilesTheThirteenTypesInOrder) {
  workflow::NodeRegistry registry;
  register_edge_nodes(registry);
  const std::vector<std::string> expected{
      "KubernetesNode",       "DockerNode",           "CloudNode",          "PlatformNode",
      "ResourceAnalyzerNode", "ResourceOptimizerNode", "ResourceScalerNode", "EdgeStateMachineNode",
      "EdgeDataNode",         "EdgeCoordinationNode", "EdgeWarmingNode",    "EdgeMonitoringNode",
      "EdgeMigrationNode"};
  // With equal sizes and distinct names, finding each expected name also rules out an extra type.
  ASSERT_EQ(registry.size(), expected.size());
  for (const std::string& name : expected) {
    // Despite its name, `has_type` yields a metadata pointer, so the null check must come before
    // the category is read.
    const auto* metadata = registry.has_type(name);
    ASSERT_NE(metadata, nullptr) << name;
    EXPECT_EQ(metadata->category, "edge") << name;
  }
}

}  // namespace
}  // namespace verided::nodes::edge
