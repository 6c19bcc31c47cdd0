// NoOpNodeFactory: the "NoOpNode" type, a pass-through whose execution returns its
// inputs map unchanged, every key included. The factory and its nodes are immutable and
// may be used from any number of threads at once.
#pragma once

#include <memory>

#include "core/node.hpp"

namespace verided::core {

class NoOpNodeFactory final : public NodeFactory {
 public:
  NoOpNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

}  // namespace verided::core
