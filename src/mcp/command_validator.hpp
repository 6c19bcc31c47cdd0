// CommandValidator: decides which local MCP servers the stdio transport may start. Only a
// curated list of launchers, named by a bare command name that the search path resolves,
// passes; traversal and relative paths are refused always, and an unlisted command is
// refused unless the validator was built with `allow_arbitrary()`. Immutable; safe to use
// from several threads at once.
#pragma once

#include <array>
#include <string_view>

#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

inline constexpr std::array<std::string_view, 9> kCuratedCommands{"python", "python3", "uv",  "uvx",   "node",
                                                                  "npx",    "deno",    "bun", "docker"};

class CommandValidator {
 public:
  // The curated list, unlisted commands refused.
  CommandValidator() = default;
  // The curated list, unlisted commands let through with a warning event.
  static CommandValidator allow_arbitrary();

  // Refusals are McpError::Transport with the fixed texts.
  Result<void, McpError> validate(std::string_view command) const;

 private:
  bool allow_arbitrary_ = false;
};

}  // namespace verided::mcp
