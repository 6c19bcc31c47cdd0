// SwitchNodeFactory: the "SwitchNode" type, which maps its "condition" to a
// branch name through the configured "cases" object, or to "default_branch".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class SwitchNodeFactory final : public workflow::NodeFactory {
 public:
  SwitchNodeFactory();
  // Reads "cases" (an object) and "default_branch" (a text); absent or null is none, another
  // kind and an undeclared key are refused.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
