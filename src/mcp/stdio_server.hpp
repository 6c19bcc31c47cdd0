// The MCP server side over stdio: Content-Length framed JSON-RPC requests read from a byte
// source, dispatched to an McpServerHandler (initialize, ping, tools, resources, prompts),
// and the framed responses written whole to a byte sink, until the input ends. Requests
// are answered one at a time, in the order they arrive; notifications get no answer.
//
// A request other than initialize whose params carry `_meta` naming a protocol version
// other than kMetaProtocolVersion is answered with the unsupported-version error.
// The handler must outlive the call; nothing else is shared.
#pragma once

#include <memory>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "mcp/framing.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/server_handler.hpp"

namespace verided::mcp {

// The server's name and version as `initialize` reports them.
struct StdioServerInfo {
  std::string name;
  std::string version;
};

// The answer to one request text: the encoded response, or empty for a notification.
async::Task<std::string> answer_request(std::shared_ptr<const McpServerHandler> handler, StdioServerInfo info,
                                        std::string text);

// Serves until the input ends between two messages (then success). A framing error, a
// failed read or a failed write ends it with that error.
async::Task<Result<void, McpError>> serve_framed(std::shared_ptr<const McpServerHandler> handler,
                                                 StdioServerInfo info, ByteSource* input, ByteSink* output);

// The same over the process's standard input and output (file descriptors 0 and 1), read
// and written on blocking threads.
async::Task<Result<void, McpError>> serve_stdio(std::shared_ptr<const McpServerHandler> handler,
                                                StdioServerInfo info);

}  // namespace verided::mcp
