// LogNodeFactory: the "LogNode" type. A created node writes one structured diagnostic
// record about the value passing through it (target "verided_core::nodes::system") and
// forwards its "data" input. The factory and its nodes are immutable; executions may run
// concurrently and write independent records.
#pragma once

#include <memory>
#include <string>

#include "workflow/node.hpp"

namespace verided::nodes {

class LogNodeFactory final : public workflow::NodeFactory {
 public:
  LogNodeFactory();
  // Refuses a key it does not read, a message that is no text and a level it does not know.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
};

// The short description of a logged value: its scalar text, at most 64 bytes of a text
// (cut on a character boundary) or the size of a container; "<none>" when absent.
std::string log_data_summary(const core::Value* data);

}  // namespace verided::nodes
