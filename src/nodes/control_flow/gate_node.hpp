// The gate node: it decides, before it runs, whether the path it sits on runs, and when it
// runs it passes whatever reached it through unchanged.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

// The factory of the built-in gate node type "GateNode": reads the configuration key
// "when" into an optional predicate; the node answers `gate` from it and passes its inputs
// through unchanged when executed.
std::unique_ptr<workflow::NodeFactory> make_gate_node_factory();

}  // namespace verided::nodes
