// The interface an MCP tool, resource and prompt provider offers to a protocol server
// core: list and call tools, list and read resources, list and get prompts. Each answer is
// a JSON result or an error (a JSON-RPC code with a message, or tool-not-found carrying the
// tool name); the core does the framing, the envelope and the negotiation.
// Implementations are shared by the core's request tasks and must be thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::mcp {

struct HandlerError {
  std::int32_t code = -32603;
  std::string message;
  // Set for an unknown tool: the core answers its own tool-not-found error.
  std::optional<std::string> tool_not_found;

  static HandlerError unknown_tool(std::string name) {
    return HandlerError{-32602, "tool not found: " + name, name};
  }
};

using HandlerAnswer = Result<core::json::Json, HandlerError>;

struct HandlerIdentity {
  std::string name;
  std::string version;
};

class McpServerHandler {
 public:
  virtual ~McpServerHandler() = default;
  virtual async::Task<HandlerAnswer> list_tools() const = 0;
  virtual async::Task<HandlerAnswer> call_tool(std::string name, core::json::Json arguments) const = 0;
  // The same call, abandoned once `cancelled` is: a handler that can stop early (before the
  // tool starts, while its arguments are checked) does; this default runs the call to its end.
  virtual async::Task<HandlerAnswer> call_tool_until(std::string name, core::json::Json arguments,
                                                     async::CancellationToken cancelled) const {
    (void)cancelled;
    return call_tool(std::move(name), std::move(arguments));
  }
  virtual async::Task<HandlerAnswer> list_resources() const = 0;
  virtual async::Task<HandlerAnswer> read_resource(std::string uri) const = 0;
  virtual async::Task<HandlerAnswer> list_prompts() const = 0;
  virtual async::Task<HandlerAnswer> get_prompt(std::string name, core::json::Json arguments) const = 0;

  // The name and version `initialize` reports.
  virtual HandlerIdentity server_info() const { return {}; }
  // Whether anything of the kind is registered: the advertised capabilities follow.
  virtual bool has_tools() const { return true; }
  virtual bool has_resources() const { return true; }
  virtual bool has_prompts() const { return true; }
  // {"values":[...],"total"?:n,"hasMore"?:b}. Handlers without completion keep this refusal.
  virtual async::Task<HandlerAnswer> complete(core::json::Json reference, core::json::Json argument) const {
    (void)reference, (void)argument;
    co_return std::unexpected(HandlerError{-32601, "Method not found: completion/complete", std::nullopt});
  }
};

}  // namespace verided::mcp
