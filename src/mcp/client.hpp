// McpClient: the MCP client over one transport. It numbers each request, sends it under
// the client's time-out, and turns the answer into a JSON result or an McpError; runs the
// initialize handshake; and, when a request fails with HTTP 404 while the transport held a
// session id, re-runs the handshake once and retries the request once. A request given up at
// the time-out (any but the initialize handshake) is cancelled with notifications/cancelled,
// so that the server stops it; a reply that nests deeper than the JSON reader allows is
// reported as such.
//
// The client keeps no connection state and takes no lock: its id counter is atomic, and any
// number of operations may run at once from any thread. It must outlive its operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/records.hpp"
#include "mcp/transport.hpp"

namespace verided::mcp {

inline constexpr std::uint64_t kDefaultTimeoutMillis = 30000;
// Pages one listing follows at most before it gives up on a server that never ends it.
inline constexpr std::size_t kMaxListPages = 1000;

class McpClient {
 public:
  explicit McpClient(std::shared_ptr<McpTransport> transport,
                     std::optional<std::uint64_t> timeout_millis = std::nullopt);

  // One exchange, no recovery.
  async::Task<Result<core::json::Json, McpError>> request_once(std::string method,
                                                               std::optional<core::json::Json> params);
  // One exchange with the session recovery around it.
  async::Task<Result<core::json::Json, McpError>> request(std::string method, std::optional<core::json::Json> params);
  // The handshake: offers the latest version, checks the one answered, then sends
  // "notifications/initialized" (whose failure is only logged).
  async::Task<Result<ServerInfo, McpError>> initialize();

  // "tools/call": the result unchanged; a JSON-RPC error -32601, or -32602 whose message
  // says the tool is unknown, becomes ToolNotFound ("{name}: {message}"); any other -32602
  // (the arguments refused) ToolInvalidParams ("{name}: {message}"); any other JSON-RPC
  // error ToolExecutionError (the message).
  async::Task<Result<core::json::Json, McpError>> call_tool(std::string name, core::json::Json arguments);
  // The listings follow "nextCursor" from page to page to the end of the list.
  async::Task<Result<std::vector<McpToolInfo>, McpError>> list_tools();
  async::Task<Result<std::vector<McpResourceInfo>, McpError>> list_resources();
  // "resources/templates/list" and "prompts/list": the entries as the server wrote them.
  async::Task<Result<core::json::Json::Array, McpError>> list_resource_templates();
  async::Task<Result<core::json::Json::Array, McpError>> list_prompts();
  // "resources/read" with {"uri": uri}: the result unchanged.
  async::Task<Result<core::json::Json, McpError>> read_resource(std::string uri);
  async::Task<Result<void, McpError>> ping();

  std::uint64_t timeout_millis() const { return timeout_millis_; }

 private:
  // Sends under the time-out; nullopt when the time-out fired first.
  async::Task<std::optional<Result<std::string, McpError>>> send_in_time(std::string text, OutgoingKind kind);
  async::Task<void> send_cancellation(std::int64_t id);
  async::Task<void> send_initialized();
  // The `member` entries of every page of `method`, in order. A cursor the server gives
  // twice, or a listing longer than kMaxListPages pages, fails instead of looping.
  async::Task<Result<core::json::Json::Array, McpError>> list_all(std::string method, std::string member);

  std::shared_ptr<McpTransport> transport_;
  std::uint64_t timeout_millis_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The error reported when a recovery's handshake fails: an Http error whose status is the
// handshake's when it had one, else `first_status`, naming both errors.
McpError session_recovery_failed_error(const McpError& first, const McpError& handshake, std::uint16_t first_status);

}  // namespace verided::mcp
