// ConditionalNodeFactory: the "ConditionalNode" type, which picks "if_value" or
// "else_value" by the truthiness of "condition".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class ConditionalNodeFactory final : public workflow::NodeFactory {
 public:
  ConditionalNodeFactory();
  // Refuses a configuration key the type does not declare.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
