// FilterNode's registration: files the type's factory in the registry; a refused name
// leaves the entry filed first. Call from the thread that owns the registry.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::filter {

void register_filter_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::filter
