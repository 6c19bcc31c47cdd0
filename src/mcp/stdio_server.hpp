// The MCP server side over stdio: Content-Length framed JSON-RPC requests read from a byte
// source, dispatched to an McpServerHandler (initialize, ping, tools, resources, prompts),
// and the framed responses written whole to a byte sink, until the input ends. Each request
// is answered by a task of its own on the serving runtime, so a slow tool does not hold up
// the others; answers are written whole under one writer's lock and may come out of
// request order (their ids pair them); notifications get no answer.
//
// A request other than initialize whose params carry `_meta` naming a protocol version
// other than kMetaProtocolVersion is answered with the unsupported-version error.
// The handler must outlive the call; nothing else is shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "mcp/framing.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/server_core.hpp"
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

// Serves until the input ends between two messages (then success), having waited for every
// answer in progress. A framing error or a failed read ends the reading with that error; a
// failed write is reported once the input has ended.
async::Task<Result<void, McpError>> serve_framed(std::shared_ptr<const McpServerHandler> handler,
                                                 StdioServerInfo info, ByteSource* input, ByteSink* output);

// The same over the process's standard input and output (file descriptors 0 and 1), read
// and written on blocking threads.
async::Task<Result<void, McpError>> serve_stdio(std::shared_ptr<const McpServerHandler> handler,
                                                StdioServerInfo info);

}  // namespace verided::mcp


namespace verided::mcp {

// Who is on the other end of a stdio loop, as whoever starts it states: stdio carries no
// credential, so no identity is ever taken from a message body.
struct StdioCaller {
  std::optional<CallerIdentity> verified;  // none: unauthenticated

  static StdioCaller unauthenticated() { return {}; }
  static StdioCaller verified_as(CallerIdentity identity) { return {std::move(identity)}; }
};

// Serves one client over line-delimited messages. Each message is served on a task of its
// own (on the serving runtime) while the reader goes on, so that a long call, or a long check
// of its arguments, never keeps a ping or another call waiting; replies are written whole
// under the output's lock and may come out of request order (their ids pair them). A
// notifications/cancelled stops the request it names where it can (its arguments' check,
// its tool not yet started) and that request is not answered. A message too deep to read is
// answered under its own id, naming the nesting limit. Invalid UTF-8 is answered with the
// parse error and the loop goes on; an over-long line is answered with -32600 and ends it.
// A request whose id is null is answered with "id":null. Ends with success when the input
// ends, once every reply in progress is written; outbound senders handed to the core share
// the output's lock.
async::Task<Result<void, McpError>> serve_core_lines(std::shared_ptr<McpServerCore> core, StdioCaller caller,
                                                     ByteSource* input, std::shared_ptr<ByteSink> output);

// The same over the process's standard input and output.
async::Task<Result<void, McpError>> serve_core_stdio(std::shared_ptr<McpServerCore> core, StdioCaller caller);

}  // namespace verided::mcp
