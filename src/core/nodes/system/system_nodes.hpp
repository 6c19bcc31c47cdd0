// Registration of the built-in "system" node types: NoOpNode, then LogNode. Registration
// mutates the registry and must run before the registry is shared.
#pragma once

#include "core/node_registry.hpp"

namespace verided::core {

// Registers the factories in order; the first refusal (a name already taken) is returned
// at once and the types after it are left unregistered.
Result<void, RegisterError> register_system_nodes(NodeRegistry& registry);

}  // namespace verided::core
