// AgentService: one local agent served over the agent-to-agent protocol. It publishes the
// agent's card, reads each JSON-RPC request (rpc.hpp), authenticates and authorizes the
// caller, and runs the served methods against its task store and its handler.
//
// Who may see a task: with an authenticator, a task reaches only the principal (subject and
// tenant) that created it, and any other caller is answered exactly as for a missing task.
// Without an authenticator the service is open: every caller is the one anonymous caller,
// the policy is never consulted, and all tasks are shared.
//
// Built once, then shared read-only by concurrent requests; the store guards its own data.
// No lock is held across an await.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "a2a/card.hpp"
#include "a2a/error.hpp"
#include "a2a/principal.hpp"
#include "a2a/push.hpp"
#include "a2a/rpc.hpp"
#include "a2a/service.hpp"
#include "a2a/streaming.hpp"
#include "a2a/task_store.hpp"
#include "async/task.hpp"

namespace verided::a2a {

struct A2ARequestContext {
  std::string context_id;
  std::vector<std::string> extensions;
  std::vector<std::string> accepted_output_modes;
  std::optional<std::string> task_id;
  bool blocking = true;
};

using A2AHandlerReply = std::variant<A2AMessage, A2ATask>;
// Progress events from a handler; the service passes one that discards them.
using A2AEventSink = std::function<void(const core::json::Json&)>;

class A2AHandler {
 public:
  virtual ~A2AHandler() = default;
  virtual async::Task<Result<A2AHandlerReply, A2AError>> handle(A2ARequestContext context, A2AMessage message,
                                                                A2AEventSink events) const {
    return handle_as(std::move(context), std::move(message), std::move(events), std::nullopt);
  }
  virtual async::Task<Result<A2AHandlerReply, A2AError>> handle_as(A2ARequestContext context, A2AMessage message,
                                                                   A2AEventSink events,
                                                                   std::optional<A2APrincipal> caller) const = 0;
  // The media types the agent can produce.
  virtual std::vector<std::string> output_modes() const = 0;
};

class A2AAuthenticator {
 public:
  virtual ~A2AAuthenticator() = default;
  // The credential is the "Authorization" header as received, absent when there was none.
  virtual Result<A2APrincipal, A2AError> authenticate(const std::optional<std::string>& credential) const = 0;
};

enum class A2AAuthorizationPolicy : std::uint8_t { DenyAll, RequireScopes, AllowAuthenticated };
enum class A2AOperation : std::uint8_t { Send, Read, List, Cancel, ManagePush, ReadExtendedCard };

std::string_view operation_name(A2AOperation op);
std::string_view operation_scope(A2AOperation op);
A2AOperation operation_of(A2AMethod method);
Result<void, A2AError> check_policy(A2AAuthorizationPolicy policy, const A2APrincipal& principal, A2AOperation op);

// What the public card is built from.
struct A2ACardConfig {
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> default_input_modes;
  std::vector<std::string> default_output_modes;
  std::vector<AgentSkill> skills;
  std::string url;                 // the externally reachable JSON-RPC URL
};

class AgentService final : public A2AService {
 public:
  AgentService(A2ACardConfig card, std::shared_ptr<TaskStore> task_store, std::shared_ptr<const A2AHandler> handler);

  // Settings, fixed before the service is shared.
  std::shared_ptr<const A2AAuthenticator> authenticator;
  A2AAuthorizationPolicy policy = A2AAuthorizationPolicy::DenyAll;
  std::optional<AgentCard> extended_card;
  bool streaming = false;
  bool push_notifications = false;

  core::json::Json agent_card() const override { return card().serialize(); }
  // The public card, built from the card settings and the served methods.
  AgentCard card() const;
  async::Task<mcp::JsonRpcResponse> handle_jsonrpc(A2aRequestMeta meta, std::string body) const override;
  bool is_open() const override { return authenticator == nullptr; }

  std::vector<A2AMethod> served_methods() const;
  bool serves(A2AVersion version, A2AMethod method) const;
  async::Task<Result<core::json::Json, A2AError>> dispatch(A2ARequest request) const;
  Result<std::optional<A2APrincipal>, A2AError> authorize(const A2ARequest& request) const;
  Result<bool, A2AError> may_access_task(const std::string& task_id, const A2APrincipal* principal) const;
  async::Task<Result<core::json::Json, A2AError>> send_message(A2ARequest request,
                                                               std::optional<A2APrincipal> principal) const;

  const A2AVersion protocol_version = kServedVersion;

  StreamRegistry& streams() const { return *streams_; }
  PushConfigRegistry& push_configs() const { return *push_configs_; }

 private:
  Result<A2ATask, A2AError> load_visible_task(const std::string& id, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> get_task(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> list_tasks(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> cancel_task(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> extended_card_answer() const;
  async::Task<Result<core::json::Json, A2AError>> send_streaming_message(A2ARequest request,
                                                                         std::optional<A2APrincipal> principal) const;
  Result<core::json::Json, A2AError> subscribe_to_task(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> create_push_config(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> get_push_config(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> list_push_configs(const A2ARequest& request, const A2APrincipal* principal) const;
  Result<core::json::Json, A2AError> delete_push_config(const A2ARequest& request, const A2APrincipal* principal) const;

  A2ACardConfig card_;
  std::shared_ptr<TaskStore> task_store_;
  std::shared_ptr<const A2AHandler> handler_;
  std::shared_ptr<A2AIdGenerator> id_generator_;
  std::shared_ptr<StreamRegistry> streams_ = std::make_shared<StreamRegistry>();
  std::shared_ptr<PushConfigRegistry> push_configs_ = std::make_shared<PushConfigRegistry>();
};

}  // namespace verided::a2a
