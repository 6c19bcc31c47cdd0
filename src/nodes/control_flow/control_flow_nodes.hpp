// Registration of the built-in "control_flow" node types: SwitchNode, MergeNode, LoopNode,
// ConditionalNode, WaitNode (default delay 1000 ms), ParallelNode (no default branches),
// ErrorHandlerNode, RetryNode and GateNode, in this order. Registration mutates the
// registry and must run before the registry is shared.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes {

// Registers the factories in order; the first refusal (a name already taken) is returned
// at once and the types after it are left unregistered.
Result<void, workflow::RegisterError> register_control_flow_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes
