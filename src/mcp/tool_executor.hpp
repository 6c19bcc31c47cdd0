// One tool call on an MCP service known by its endpoint: open the connection the endpoint
// names (a child process for "stdio://" and "stdio:", streamable HTTP for "http://" and
// "https://"), run the handshake, call the tool once and release
// everything: the child is killed and reaped, the HTTP client dropped. Nothing is kept
// between calls and nothing is retried here. Runs on the caller's runtime; safe to call
// from any number of coroutines at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"
#include "netguard/first_hop_policy.hpp"

namespace verided::mcp {

// A stdio endpoint's command and arguments: the text after the prefix split at every "/",
// empty pieces dropped. Fails with ConnectionError "invalid stdio endpoint: {}" when no
// piece is left, "unsupported MCP service endpoint scheme: {}" for another scheme.
struct StdioCommand {
  std::string command;
  std::vector<std::string> args;
};
Result<StdioCommand, McpError> parse_stdio_endpoint(std::string_view endpoint);

// `timeout_seconds` bounds each exchange (a negative count acts as 0); `http_policy` is the
// first-hop policy of an HTTP endpoint.
async::Task<Result<core::json::Json, McpError>> call_tool_at_endpoint(std::string endpoint, std::string tool_name,
                                                                      core::json::Json arguments,
                                                                      std::int64_t timeout_seconds,
                                                                      netguard::FirstHopPolicy http_policy);

}  // namespace verided::mcp
