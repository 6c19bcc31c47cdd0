#include "nodes/edge/edge_nodes.hpp"

namespace verided::nodes::edge {

void register_edge_nodes(workflow::NodeRegistry& registry) {
  // The library's order; the types join as they are built.
  (void)registry;
}

}  // namespace verided::nodes::edge
