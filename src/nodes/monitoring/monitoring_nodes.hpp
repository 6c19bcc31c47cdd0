// The monitoring family of the node library: the catalogue entries of its node types and
// the registration step that files them, in catalogue order. Factories and their nodes are
// immutable once made and may be used from any number of threads at once; the nodes hold
// nothing but their declared lists, so executions share nothing.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::monitoring {

std::unique_ptr<workflow::NodeFactory> log_processor_factory();
std::unique_ptr<workflow::NodeFactory> deadlock_detector_factory();
std::unique_ptr<workflow::NodeFactory> race_condition_detector_factory();

// Files the family in catalogue order; a name already taken keeps its earlier entry.
void register_monitoring_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::monitoring
