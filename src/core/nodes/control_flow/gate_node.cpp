#include "core/gate.hpp"
#include "core/node.hpp"

namespace verided::core {

std::unique_ptr<NodeFactory> make_gate_node_factory() { return nullptr; }

}  // namespace verided::core
