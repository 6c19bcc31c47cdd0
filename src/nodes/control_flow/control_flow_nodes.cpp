/*
 * Offers the factories to the registry one at a time, in the order of a local table of maker
 * functions, and stops at the first refusal.
 */
#include "nodes/control_flow/control_flow_nodes.hpp"

#include <functional>
#include <memory>

#include "nodes/control_flow/gate_node.hpp"
#include "nodes/control_flow/conditional_node.hpp"
#include "nodes/control_flow/error_handler_node.hpp"
#include "nodes/control_flow/loop_node.hpp"
#include "nodes/control_flow/merge_node.hpp"
#include "nodes/control_flow/parallel_node.hpp"
#include "nodes/control_flow/retry_node.hpp"
#include "nodes/control_flow/switch_node.hpp"
#include "nodes/control_flow/wait_node.hpp"

namespace verided::nodes {

Result<void, workflow::RegisterError> register_control_flow_nodes(workflow::NodeRegistry& registry) {
  // Each factory is built only when every one before it was accepted.
  const std::function<std::unique_ptr<workflow::NodeFactory>()> makers[] = {
      [] { return std::make_unique<SwitchNodeFactory>(); },
      [] { return std::make_unique<MergeNodeFactory>(); },
      [] { return std::make_unique<LoopNodeFactory>(); },
      [] { return std::make_unique<ConditionalNodeFactory>(); },
      [] { return std::make_unique<WaitNodeFactory>(1000); },
      [] { return std::make_unique<ParallelNodeFactory>(); },
      [] { return std::make_unique<ErrorHandlerNodeFactory>(); },
      [] { return std::make_unique<RetryNodeFactory>(); },
      [] { return make_gate_node_factory(); },
  };
  for (const auto& make : makers) {
    // The registry's own error is passed on unchanged, and nothing is rolled back. If the third
    // factory is refused, the first two stay registered and the fourth is never built. Ownership
    // of each factory passes to the registry in this call.
    if (auto r = registry.register_factory(make()); !r) return r;
  }
  return {};
}

}  // namespace verided::nodes
