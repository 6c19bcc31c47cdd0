// The edge and infrastructure family: the factory of each of its thirteen node types and the
// registration step that files them in the library's order. Factories and their nodes may
// be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::edge {

// Files KubernetesNode, DockerNode, CloudNode, PlatformNode, ResourceAnalyzerNode,
// ResourceOptimizerNode, ResourceScalerNode, EdgeStateMachineNode, EdgeDataNode,
// EdgeCoordinationNode, EdgeWarmingNode, EdgeMonitoringNode and EdgeMigrationNode, in this
// order. A refused name keeps the entry filed first.
void register_edge_nodes(workflow::NodeRegistry& registry);

std::unique_ptr<workflow::NodeFactory> kubernetes_factory();
std::unique_ptr<workflow::NodeFactory> docker_factory();
std::unique_ptr<workflow::NodeFactory> cloud_factory();
std::unique_ptr<workflow::NodeFactory> platform_factory();
std::unique_ptr<workflow::NodeFactory> edge_warming_factory();
std::unique_ptr<workflow::NodeFactory> edge_migration_factory();
std::unique_ptr<workflow::NodeFactory> edge_coordination_factory();
std::unique_ptr<workflow::NodeFactory> edge_state_machine_factory();
std::unique_ptr<workflow::NodeFactory> edge_monitoring_factory();
std::unique_ptr<workflow::NodeFactory> resource_scaler_factory();
std::unique_ptr<workflow::NodeFactory> resource_analyzer_factory();
std::unique_ptr<workflow::NodeFactory> resource_optimizer_factory();
std::unique_ptr<workflow::NodeFactory> edge_data_factory();

}  // namespace verided::nodes::edge
