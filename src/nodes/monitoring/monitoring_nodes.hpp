// The monitoring family's registration: its node types in catalogue order. A refused name
// keeps the entry filed first. Call from any thread that owns the registry. Factories and
// their nodes are immutable once made and may be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::monitoring {

std::unique_ptr<workflow::NodeFactory> health_check_factory();

void register_monitoring_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::monitoring
