// NoOpNodeFactory: the "NoOpNode" type, a pass-through whose execution returns its
// inputs map unchanged, every key included. The factory and its nodes are immutable and
// may be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class NoOpNodeFactory final : public workflow::NodeFactory {
 public:
  NoOpNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
