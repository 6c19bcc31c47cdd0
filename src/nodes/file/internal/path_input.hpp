// The path inputs of the file nodes. A path holding a control character is refused before
// the node touches the file system: no file name holds one, and a NUL would end the path
// early at the system call, so that the file opened or the directory created is not the one
// the path names (nor the one a rule checked). Safe from any thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "core/control_chars.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::file {

inline Result<void, workflow::NodeError> check_path_input(std::string_view name, std::string_view path) {
  if (!core::utf8::has_control_or_break(path)) return {};
  return std::unexpected(
      workflow::NodeError::invalid_input(std::string(name), "a path without control characters", "a control character"));
}

}  // namespace verided::nodes::file
