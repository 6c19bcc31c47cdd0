// The server's MCP channel over plain HTTP: one JSON-RPC request per POST /mcp/message,
// answered in the response body, and GET /mcp/sse, a one-shot JSON announcement. The
// registered handlers, and the typed handlers served at POST /api/{name}, are the tools:
// `tools/list` shows a caller only what it could call, `tools/call` passes the permission
// check and the governance ladder (when a gate is installed), the handler's guard, the
// reserved-key check and the value bridge before the handler runs; a typed handler gets the
// arguments as its JSON body. There are no prompts or resources of the channel's own.
//
// The channel state is built with the routes and shared read-only by every request; the
// registry is read through its published snapshot and no lock is held while a handler runs.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/permit_semaphore.hpp"
#include "core/result.hpp"
#include "mcp/governance.hpp"
#include "mcp/jsonrpc.hpp"
#include "velder/application/config.hpp"
#include "velder/channels/mcp_auth.hpp"
#include "velder/channels/origin_gate.hpp"
#include "velder/router.hpp"
#include "velder/routing/api_router.hpp"
#include "velder/routing/handler.hpp"

namespace verided::velder::channels {

// The per-call governance of the channel.
struct McpGovernanceGate {
  std::shared_ptr<mcp::McpGovernanceEnforcer> enforcer;
  std::shared_ptr<const McpAuthenticator> authenticator;
  std::shared_ptr<const mcp::PermissionManager> permission_manager;
  // A call without a verified identity may name its own agent.
  bool allow_self_asserted_caller = false;
};

struct McpChannelState {
  std::shared_ptr<const HandlerRegistry> registry;
  std::size_t max_response_fanout = 1024;
  std::shared_ptr<const McpGovernanceGate> gate;
};

namespace mcp_channel {

inline constexpr std::array<std::string_view, 4> kSupportedVersions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                                    "2025-11-25"};
inline constexpr std::string_view kLatestVersion = "2025-11-25";
inline constexpr std::string_view kServerName = "verided-velder";
inline constexpr std::string_view kServerVersion = "4.47.2";

// POST /mcp/message (behind the worker limit when one is given) and GET /mcp/sse, both
// behind the Origin and Host gate.
Result<Router, VelderError> mcp_router(std::shared_ptr<const HandlerRegistry> registry, McpHttpConfig config,
                                       std::shared_ptr<const McpGovernanceGate> gate,
                                       std::shared_ptr<async::PermitSemaphore> workers);

// The assembly step: nothing mounted (with its warning) when the Origin policy admits
// nobody; a warning when origins are listed without hosts; else the router.
Result<std::optional<Router>, VelderError> mount(const VelderConfig& config,
                                                 std::shared_ptr<const HandlerRegistry> registry,
                                                 std::shared_ptr<const McpGovernanceGate> gate,
                                                 std::shared_ptr<async::PermitSemaphore> workers);

async::Task<Response> handle_message(std::shared_ptr<const McpChannelState> state, Request request);
Response announcement(const McpChannelState& state);

mcp::JsonRpcResponse initialize(const mcp::JsonRpcRequest& request);
mcp::JsonRpcResponse get_prompt(const mcp::JsonRpcRequest& request);
mcp::JsonRpcResponse read_resource(const mcp::JsonRpcRequest& request);
mcp::JsonRpcResponse list_tools(const McpChannelState& state, const mcp::JsonRpcRequest& request,
                                const mcp::CallerIdentity* caller, const auth::JwtClaims* claims);
async::Task<mcp::JsonRpcResponse> call_tool(std::shared_ptr<const McpChannelState> state, mcp::JsonRpcRequest request,
                                            std::optional<mcp::CallerIdentity> caller,
                                            std::shared_ptr<const auth::JwtClaims> claims);

// A JWT accepted with a subject gives the caller; an API key, authentication switched off
// or any failure gives none.
std::optional<mcp::CallerIdentity> resolve_caller(const McpGovernanceGate& gate, std::optional<std::string_view> header);

// Null gives {}, an object its members at depth 1, anything else InvalidInput.
Result<ValueMap, VelderError> arguments_to_value_map(const core::json::Json& arguments);

// The input schema of one handler's declared parameters.
core::json::Json input_schema(const std::vector<HandlerParam>& params);
// The schema a call's arguments are checked against: the listed one, with null admitted for a
// parameter of an optional type (listed under its inner type's name).
core::json::Json argument_schema(const std::vector<HandlerParam>& params);

}  // namespace mcp_channel

// Status 200 with the response as application/json.
Response jsonrpc_http_response(const mcp::JsonRpcResponse& response);

}  // namespace verided::velder::channels
