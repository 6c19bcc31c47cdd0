// Registration of the built-in "system" node types: NoOpNode, then LogNode. Registration
// mutates the registry and must run before the registry is shared.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes {

// Registers the factories in order; the first refusal (a name already taken) is returned
// at once and the types after it are left unregistered.
Result<void, workflow::RegisterError> register_system_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes
