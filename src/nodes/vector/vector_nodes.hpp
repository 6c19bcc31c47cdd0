// The vector node family's registration: one step per node type. The three steps of one
// registration run share one InMemoryVectorBackend, made by whichever of them runs first
// for the registry; every node a factory makes holds a further reference to it, so the
// store lives while any holder does. Two registries never share a store. A refused name
// leaves the entry filed first. Call from the thread that owns the registry.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::vector {

void register_vector_upsert_node(workflow::NodeRegistry& registry);
void register_vector_query_node(workflow::NodeRegistry& registry);
void register_vector_delete_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::vector
