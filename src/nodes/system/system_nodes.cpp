/*
 * Hands a registry one newly made factory for each of the two node types.
 */
#include "nodes/system/system_nodes.hpp"

#include "nodes/system/log_node.hpp"
#include "nodes/system/noop_node.hpp"

namespace verided::nodes {

Result<void, workflow::RegisterError> register_system_nodes(workflow::NodeRegistry& registry) {
  if (auto r = registry.register_factory(std::make_unique<NoOpNodeFactory>()); !r) return r;
  // A refusal here does not undo the NoOpNode registration above.
  return registry.register_factory(std::make_unique<LogNodeFactory>());
}

}  // namespace verided::nodes
