// The monitoring family's registration: its node types in catalogue order. A refused name
// keeps the entry filed first. Call from any thread that owns the registry.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::monitoring {

void register_monitoring_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::monitoring
