// The MCP nodes: MCPServiceDiscoveryNode, which keeps the process-wide registry of MCP
// services, and EnterpriseMCPExecutorNode, which calls a tool on a registered service with
// failover to healthy services of a shared capability. Each has its own registration step.
// Factories and nodes may be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::mcp {

void register_mcp_service_discovery_node(workflow::NodeRegistry& registry);
void register_enterprise_mcp_executor_node(workflow::NodeRegistry& registry);

std::unique_ptr<workflow::NodeFactory> mcp_service_discovery_factory();
std::unique_ptr<workflow::NodeFactory> enterprise_mcp_executor_factory();

}  // namespace verided::nodes::mcp
