// MergeNodeFactory: the "MergeNode" type, which gathers every non-null input into
// one object under the single output "merged".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "core/node.hpp"

namespace verided::core {

class MergeNodeFactory final : public NodeFactory {
 public:
  MergeNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

}  // namespace verided::core
