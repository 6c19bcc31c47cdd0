// LogNodeFactory: the "LogNode" type. A created node writes one structured diagnostic
// record about the value passing through it (target "verided_core::nodes::system") and
// forwards its "data" input. The factory and its nodes are immutable; executions may run
// concurrently and write independent records.
#pragma once

#include <memory>
#include <string>

#include "core/node.hpp"

namespace verided::core {

class LogNodeFactory final : public NodeFactory {
 public:
  LogNodeFactory();
  // Never fails; the configuration is not read.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;
};

// The short description of a logged value: its scalar text, at most 64 bytes of a text
// (cut on a character boundary) or the size of a container; "<none>" when absent.
std::string log_data_summary(const Value* data);

}  // namespace verided::core
