// The allow-list check of the subprocess node. A command passes when it equals an allowed
// name exactly, or when it is a path whose file name is an allowed name and which names the
// same file as that name found on the search path: an allowed `ls` admits `/usr/bin/ls`,
// never a `/tmp/x/ls` of someone else's making. Reads the file system (PATH look-up and
// file identities); safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::code {

// `working_dir` is the directory the child will start in, against which a relative path is
// read. Fails with ExecutionFailed "command '{}' is not in the allowed commands list: [{}]".
Result<void, workflow::NodeError> check_command_allowed(std::string_view command, std::span<const std::string> allowed,
                                                        const std::optional<std::string>& working_dir = std::nullopt);

// The file the search path gives for a name without a slash (an executable regular file in
// the first PATH directory holding one), as posix_spawnp would find it.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace verided::nodes::code
