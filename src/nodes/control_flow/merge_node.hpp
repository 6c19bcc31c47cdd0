// MergeNodeFactory: the "MergeNode" type, which gathers every non-null input into
// one object under the single output "merged".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class MergeNodeFactory final : public workflow::NodeFactory {
 public:
  MergeNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
