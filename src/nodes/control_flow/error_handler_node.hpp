// ErrorHandlerNodeFactory: the "ErrorHandlerNode" type, a null-coalescing
// fallback: "data" unless it is absent or null, else "fallback_value". It cannot observe
// errors (a failing node ends the run), so its "error" output is always null.
// The factory and its nodes are immutable and may be used from any number of threads at
// once; an execution reads only its inputs and the node's fixed configuration.
#pragma once

#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

class ErrorHandlerNodeFactory final : public workflow::NodeFactory {
 public:
  ErrorHandlerNodeFactory();
  // Refuses a configuration key the type does not declare.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

}  // namespace verided::nodes
