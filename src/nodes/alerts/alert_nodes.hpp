// The alert-channel family's registration: its node types in catalogue order. A refused
// name keeps the entry filed first. Call from any thread that owns the registry.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::alerts {

// Factories of the family's node types; each factory and its nodes are immutable once
// made and may be used from any number of threads at once.
std::unique_ptr<workflow::NodeFactory> email_alert_factory();

void register_alert_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::alerts
