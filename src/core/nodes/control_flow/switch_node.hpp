// SwitchNodeFactory: the "SwitchNode" type, which maps its "condition" to a
// branch name through the configured "cases" object, or to "default_branch".
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "core/node.hpp"

namespace verided::core {

class SwitchNodeFactory final : public NodeFactory {
 public:
  SwitchNodeFactory();
  // Reads "cases" (an object, refused otherwise) and "default_branch" (a text, else none).
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

}  // namespace verided::core
