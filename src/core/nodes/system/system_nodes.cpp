/*
 * Creates the system node factories and passes their ownership to the registry; a refused LogNode
 * leaves NoOpNode registered.
 */
#include "core/nodes/system/system_nodes.hpp"

#include "core/nodes/system/log_node.hpp"
#include "core/nodes/system/noop_node.hpp"

namespace verided::core {

Result<void, RegisterError> register_system_nodes(NodeRegistry& registry) {
  if (auto r = registry.register_factory(std::make_unique<NoOpNodeFactory>()); !r) return r;
  return registry.register_factory(std::make_unique<LogNodeFactory>());
}

}  // namespace verided::core
