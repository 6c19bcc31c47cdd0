// LoopNodeFactory: the "LoopNode" type, which copies a bounded run of items from
// the front of an array ("max_iterations", 100 by default; negative means unbounded).
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "core/node.hpp"

namespace verided::core {

class LoopNodeFactory final : public NodeFactory {
 public:
  LoopNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

}  // namespace verided::core
