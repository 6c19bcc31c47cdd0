// McpServerCore: the transport-independent MCP server of one connection. It turns one
// inbound JSON-RPC text into at most one reply text: requests are dispatched through the
// method table to the handler, behind the permission and governance gates for tool calls
// and resource access; a client's responses go to the server request that waits for them;
// notifications are served without a reply. Every dispatched request is measured.
//
// The core keeps no handshake state. It is shared by the tasks that serve a connection's
// messages; its few locks (subscriptions, client capabilities, pending requests) are each
// taken inside one synchronous step, never nested and never across an await.
//
// A gate that is not configured lets everything through: a core exposing tools with
// neither a permission manager nor an enforcer warns once when it serves its first call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/governance.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/server_handler.hpp"
#include "mcp/server_support.hpp"

namespace verided::mcp {

enum class CacheScope { None, Public, Private };

// Writes one request or notification to the connected client.
using OutboundSender = std::function<async::Task<Result<void, McpError>>(JsonRpcRequest)>;

// What code serving one request can reach: its progress token and the connection's state.
struct McpRequestContext {
  std::optional<core::json::Json> progress_token;
  std::shared_ptr<std::atomic<McpLogLevel>> log_level;
  std::shared_ptr<ResourceSubscriptions> subscriptions;
  std::shared_ptr<PendingServerRequests> pending_requests;
  std::shared_ptr<OutboundSender> outbound;
  // Cancelled when the client cancels the request (notifications/cancelled).
  async::CancellationToken cancelled;
};

// The progress token of a request: params._meta.progressToken when present.
std::optional<core::json::Json> progress_token_of(const JsonRpcRequest& request);

class McpServerCore {
 public:
  explicit McpServerCore(std::shared_ptr<const McpServerHandler> handler);

  // Set before the first message.
  std::optional<std::uint64_t> cache_ttl_ms;
  CacheScope cache_scope = CacheScope::None;
  std::shared_ptr<McpGovernanceEnforcer> governance;
  std::shared_ptr<const PermissionManager> permissions;
  // The optional capabilities this server declares: resources/subscribe (with
  // resources/unsubscribe) and logging/setLevel are served only when declared, and
  // answered "Method not found" otherwise, as a client that reads the capabilities expects.
  bool declares_resource_subscribe = false;
  bool declares_logging = false;
  // Test posture: identity claims in the request body count when no verified caller comes
  // with the message. A verified caller always overrides them.
  bool allow_self_asserted_caller = false;

  // The reply text, or none (a notification, an inbound response, a request cancelled by
  // `cancelled` before its answer was ready). A text too deep to read is answered under
  // its own id, naming the nesting limit.
  static async::Task<std::optional<std::string>> handle_message(std::shared_ptr<McpServerCore> core,
                                                                std::string text,
                                                                std::optional<CallerIdentity> caller,
                                                                std::shared_ptr<OutboundSender> outbound,
                                                                async::CancellationToken cancelled = {});

  const std::shared_ptr<ElicitationSystem>& elicitation() const { return elicitation_; }
  const std::shared_ptr<PendingServerRequests>& pending_requests() const { return pending_requests_; }
  McpLogLevel log_level() const { return log_level_->load(); }
  std::optional<core::json::Json> client_capabilities() const;

 private:
  friend struct CoreDispatch;

  async::Task<Result<core::json::Json, McpError>> dispatch(const JsonRpcRequest& request,
                                                           const CallerIdentity* caller,
                                                           const McpRequestContext& context);
  void set_client_capabilities(core::json::Json capabilities);
  void warn_ungated_once();

  std::shared_ptr<const McpServerHandler> handler_;
  std::shared_ptr<ElicitationSystem> elicitation_ = std::make_shared<ElicitationSystem>();
  std::shared_ptr<std::atomic<McpLogLevel>> log_level_ = std::make_shared<std::atomic<McpLogLevel>>(McpLogLevel::Info);
  std::shared_ptr<ResourceSubscriptions> subscriptions_ = std::make_shared<ResourceSubscriptions>();
  std::shared_ptr<PendingServerRequests> pending_requests_ = std::make_shared<PendingServerRequests>();
  mutable std::mutex capabilities_mu_;
  std::optional<core::json::Json> client_capabilities_;
  std::once_flag ungated_warning_;
};

}  // namespace verided::mcp
