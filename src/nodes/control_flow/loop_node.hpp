// LoopNodeFactory: the "LoopNode" type, which copies a bounded run of items from
// the front of an array ("max_iterations", a non-negative integer, 100 by default).
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class LoopNodeFactory final : public workflow::NodeFactory {
 public:
  LoopNodeFactory();
  // Refuses an undeclared key and a declared one of another kind.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
