// The graph family's registration: one empty InMemoryGraphBackend per call, shared by the
// GraphDatabaseNode factory and every node it makes. Call from the thread that owns the
// registry; a name already filed keeps its first factory.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::graph_db {

void register_graph_database_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::graph_db
