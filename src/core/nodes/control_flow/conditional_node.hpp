// ConditionalNodeFactory: the "ConditionalNode" type, which picks "if_value" or
// "else_value" by the truthiness of "condition".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "core/node.hpp"

namespace verided::core {

class ConditionalNodeFactory final : public NodeFactory {
 public:
  ConditionalNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

}  // namespace verided::core
