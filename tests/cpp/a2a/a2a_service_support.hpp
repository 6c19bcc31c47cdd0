// A small agent for the agent-to-agent service tests: a message whose text is "task:<id>"
// (or "task:<id>:<state name>") is answered with a new task of that id, any other text with
// an agent message; callers are read from "Bearer <subject>[@<tenant>] [scope ...]".
#pragma once

#include <memory>
#include <string>

#include "a2a/agent_service.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "support/run_task.hpp"

namespace verided::a2a::testing {

// Gives service tests predictable answers without a real agent behind them. The reply depends only
// on the first part of the message; the event sink and the principal are left unused.
class ScriptedHandler final : public A2AHandler {
 public:
  async::Task<Result<A2AHandlerReply, A2AError>> handle_as(A2ARequestContext context, A2AMessage message, A2AEventSink,
                                                           std::optional<A2APrincipal>) const override {
    // Stored before the text is looked at, so a test can inspect the context whichever reply
    // follows.
    last_context = context;
    // A message must have at least one part, since at(0) throws otherwise. A first part that is
    // not text counts as an empty text and gets the plain "echo " reply.
    const auto* text = std::get_if<A2APart::Text>(&message.parts.at(0).content);
    const std::string said = text ? text->text : "";
    if (said.starts_with("task:")) {
      std::string rest = said.substr(5);
      A2ATaskState state = A2ATaskState::Working;
      if (auto colon = rest.find(':'); colon != std::string::npos) {
        // The state name must be a valid one, because the result is dereferenced unchecked. For
        // "task:t1:TASK_STATE_WORKING" `rest` is "t1:TASK_STATE_WORKING"; the state is read from
        // after the colon first, then resize cuts `rest` to "t1".
        state = *deserialize_state(core::json::Json(rest.substr(colon + 1)));
        rest.resize(colon);
      }
      A2ATask task;
      task.id = rest;
      task.context_id = "ignored-by-the-service";
      task.status.state = state;
      co_return A2AHandlerReply(std::move(task));
    }
    A2AMessage reply;
    reply.message_id = "reply";
    reply.role = A2ARole::Agent;
    reply.parts.push_back(A2APart{A2APart::Text{"echo " + said}, {}, {}, {}});
    co_return A2AHandlerReply(std::move(reply));
  }
  std::vector<std::string> output_modes() const override { return {"text/plain"}; }
  // Mutable because handle_as is const; empty until the first call and overwritten by each later
  // one.
  mutable std::optional<A2ARequestContext> last_context;
};

// Believes whatever the credential says, so a test picks its caller freely: "Bearer ann@acme read
// write" gives subject ann, tenant acme and the scopes read and write. A missing credential or
// another scheme is refused.
class BearerAuthenticator final : public A2AAuthenticator {
 public:
  Result<A2APrincipal, A2AError> authenticate(const std::optional<std::string>& credential) const override {
    if (!credential || !credential->starts_with("Bearer ")) {
      return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation, "A2A credentials were not authenticated"));
    }
    std::string rest = credential->substr(7);
    A2APrincipal p;
    std::size_t space = rest.find(' ');
    std::string who = rest.substr(0, space);
    while (space != std::string::npos) {
      const std::size_t next = rest.find(' ', space + 1);
      // For the last scope `next` is npos, so the count is huge and substr stops at the end of the
      // text; `space` then becomes npos and ends the loop.
      p.scopes.insert(rest.substr(space + 1, next - space - 1));
      space = next;
    }
    if (auto at = who.find('@'); at != std::string::npos) {
      // The tenant has to be copied out before resize drops it from `who`.
      p.tenant = who.substr(at + 1);
      who.resize(at);
    }
    p.subject = who;
    return p;
  }
};

inline A2ACardConfig test_card(std::string url = "http://127.0.0.1/a2a/rpc") {
  // The values are positional, so they must follow the field order of A2ACardConfig.
  return A2ACardConfig{"tester", "a test agent", "1.2.3", {"text/plain"}, {"text/plain"}, {}, std::move(url)};
}

// Builds a service around ScriptedHandler and the test card. Pass a store to inspect it or share
// it between services; with none, each service gets its own in memory. The policy is set even when
// no authenticator is installed.
inline std::shared_ptr<AgentService> make_service(bool authenticated,
                                                  A2AAuthorizationPolicy policy = A2AAuthorizationPolicy::AllowAuthenticated,
                                                  std::shared_ptr<TaskStore> store = nullptr) {
  if (!store) store = std::make_shared<InMemoryTaskStore>();
  auto service = std::make_shared<AgentService>(test_card(), std::move(store), std::make_shared<ScriptedHandler>());
  if (authenticated) service->authenticator = std::make_shared<BearerAuthenticator>();
  service->policy = policy;
  return service;
}

// Null params are written as "params":null, not left out.
inline std::string rpc_body(std::string_view method, const core::json::Json& params, core::json::Json id = 1) {
  return core::json::to_text(core::json::Json(core::json::JsonObject{
      {"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", core::json::Json(method)}, {"params", params}}));
}

// The message id is always "m1", so two messages built here differ only in text and task id.
inline core::json::Json text_message(std::string text, std::optional<std::string> task_id = std::nullopt) {
  core::json::JsonObject m{{"messageId", "m1"},
                           {"role", "ROLE_USER"},
                           {"parts", core::json::Json::Array{core::json::Json(core::json::JsonObject{{"text", core::json::Json(text)}})}}};
  if (task_id) m.insert("taskId", core::json::Json(*task_id));
  return core::json::Json(std::move(m));
}

// The answer's JSON text as the wire carries it.
inline std::string call(const AgentService& service, std::string body, std::optional<std::string> authorization = {},
                        A2aRequestMeta meta = A2aRequestMeta{std::string("1.0"), std::nullopt,
                                                             std::string("application/json"), std::nullopt}) {
  // Overwrites any credential inside `meta`, even with none, so the separate argument is the one
  // that counts.
  meta.authorization = std::move(authorization);
  auto response = async::testing::run_task(service.handle_jsonrpc(std::move(meta), std::move(body)));
  return mcp::encode_response(response);
}

inline core::json::Json call_json(const AgentService& service, std::string body,
                                  std::optional<std::string> authorization = {}) {
  // The answer must be valid JSON, as the parse result is dereferenced unchecked.
  return *core::json::parse(call(service, std::move(body), std::move(authorization)));
}

}  // namespace verided::a2a::testing
