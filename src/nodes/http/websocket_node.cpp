// WebSocketNode: one self-contained exchange with a WebSocket server per execution. Each
// action that needs a connection opens its own and releases it before the execution
// ends, so nothing survives from one execution to the next.
#include <array>
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "netguard/http_guard.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/http/internal/websocket_client.hpp"
#include "nodes/http/internal/websocket_node_settings.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "redact/url_mask.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kWebSocketTypeName = "WebSocketNode";
constexpr std::int64_t kWebSocketDefaultTimeoutMs = 30'000;
constexpr std::array<std::string_view, 5> kWebSocketActions{"connect", "send", "receive", "close", "send_and_receive"};

std::vector<workflow::ParamDef> websocket_inputs() {
  auto params = builtin::make_params(
      {{"action", K::String, true, std::nullopt, "WebSocket action: connect, send, receive, close, send_and_receive"},
       {"message", K::Any, false, std::nullopt, "Message to send (required for send/send_and_receive)"}},
      Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

std::vector<workflow::ParamDef> websocket_outputs(std::string_view error_description) {
  return builtin::make_params({{"message", K::Any, false, std::nullopt, "Received message"},
                               {"status", K::String, false, std::nullopt, "Connection status"},
                               {"error", K::String, false, std::nullopt, error_description}},
                              Describe::Yes);
}

workflow::NodeMetadata websocket_metadata() {
  return catalogue::metadata(catalogue::row(kWebSocketTypeName, "http"),
                             builtin::make_params({{"action", K::String, true, std::nullopt, "WebSocket action"},
                                                   {"message", K::Any, false, std::nullopt, "Message to send"}},
                                                  Describe::Yes),
                             websocket_outputs("Error message"));
}


// Everything one execution needs, copied from the node and the inputs at entry: the
// operation holds no reference to the node.
struct WebSocketOperation {
  std::optional<std::string> action;  // in its listed form
  std::optional<Value> message;
  WebSocketNodeSettings settings;
  WebSocketClient client;
  std::optional<NodeError> refusal = std::nullopt;  // an action that names none
};

// Which connection-failure text an action reports.
enum class WebSocketConnectFailure { NamingUrl, Plain };

// URLs in client texts lose their credentials before they reach a message or a chain.
NodeError websocket_failure(std::string_view message, const WebSocketError& error) {
  return NodeError::execution_failed(
      redact::url_mask::mask_urls_in_text(message),
      std::make_shared<WebSocketError>(error.kind(), redact::url_mask::mask_urls_in_text(error.message())));
}

NodeError websocket_node_timeout(std::chrono::milliseconds timeout) {
  return NodeError::timeout(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
}

ValueMap websocket_status(std::string_view status) {
  ValueMap out;
  out.insert("status", status);
  return out;
}

WebSocketMessage websocket_outgoing(const Value& value) {
  if (const core::SharedText* text = value.if_string())
    return {WebSocketMessage::Kind::Text, text->str(), std::nullopt};
  if (const core::SharedBytes* bytes = value.if_bytes())
    return {WebSocketMessage::Kind::Binary, std::string(bytes->view()), std::nullopt};
  return {WebSocketMessage::Kind::Text, value.to_json_text(), std::nullopt};
}

Value websocket_received_value(WebSocketMessage message) {
  switch (message.kind) {
    case WebSocketMessage::Kind::Text: {
      auto parsed = core::json::read_value(message.payload);
      if (parsed) return *std::move(parsed);
      return Value::from_string(std::move(message.payload));
    }
    case WebSocketMessage::Kind::Binary:
    case WebSocketMessage::Kind::Ping:
    case WebSocketMessage::Kind::Pong: return Value::bytes(message.payload);
    case WebSocketMessage::Kind::Close:
      if (!message.close_code) return Value("close");
      return Value::from_string(fmt::format("close: {} {}", *message.close_code, message.payload));
  }
  return Value();
}

// The outputs of a wait for a message: the message, or the end of the stream.
workflow::NodeResult websocket_received(Result<std::optional<WebSocketMessage>, WebSocketError>&& received,
                                        std::chrono::milliseconds timeout) {
  if (!received) {
    if (received.error().kind() == WebSocketError::Kind::Timeout) return unexpected(websocket_node_timeout(timeout));
    return unexpected(
        websocket_failure(fmt::format("WebSocket receive failed: {}", received.error().message()), received.error()));
  }
  if (!*received) return websocket_status("disconnected");
  ValueMap out;
  out.insert("message", websocket_received_value(std::move(**received)));
  out.insert("status", "received");
  return out;
}

Result<void, NodeError> websocket_sent(const Result<void, WebSocketError>& sent) {
  if (sent) return {};
  return unexpected(websocket_failure(fmt::format("WebSocket send failed: {}", sent.error().message()), sent.error()));
}

// The first-hop check (only where internal targets are refused), then the connection
// under the time-out.
async::Task<Result<WebSocketConnection, NodeError>> open_websocket(WebSocketNodeSettings settings,
                                                                   WebSocketClient client,
                                                                   WebSocketConnectFailure naming) {
  if (!settings.private_first_hop) {
    if (auto checked = check_websocket_url(settings.url, false); !checked)
      co_return unexpected(std::move(checked).error());
  }
  auto connecting = client.connect(settings.url, settings.message_timeout);
  auto connection = co_await std::move(connecting);
  if (connection) co_return std::move(*connection);
  const WebSocketError& error = connection.error();
  if (error.kind() == WebSocketError::Kind::Timeout)
    co_return unexpected(websocket_node_timeout(settings.message_timeout));
  if (naming == WebSocketConnectFailure::NamingUrl)
    co_return unexpected(websocket_failure(
        fmt::format("WebSocket connection to {} failed: {}", settings.url, error.message()), error));
  co_return unexpected(websocket_failure(fmt::format("WebSocket connection failed: {}", error.message()), error));
}

// Opens the connection and drops it at once, without a closing handshake.
async::Task<workflow::NodeResult> websocket_connect(WebSocketOperation op) {
  auto opening = open_websocket(op.settings, op.client, WebSocketConnectFailure::NamingUrl);
  VERIDED_CO_TRY(connection, co_await std::move(opening));
  co_return websocket_status("connected");
}

// One message, then the closing handshake.
async::Task<workflow::NodeResult> websocket_send(WebSocketOperation op) {
  auto opening = open_websocket(op.settings, op.client, WebSocketConnectFailure::Plain);
  VERIDED_CO_TRY(connection, co_await std::move(opening));
  auto sending = connection->send(websocket_outgoing(*op.message));
  auto sent = co_await std::move(sending);
  if (auto outcome = websocket_sent(sent); !outcome) co_return unexpected(std::move(outcome).error());
  auto closing = connection->close(op.settings.message_timeout);
  auto closed = co_await std::move(closing);
  if (!closed)
    co_return unexpected(
        websocket_failure(fmt::format("WebSocket close failed: {}", closed.error().message()), closed.error()));
  co_return websocket_status("sent");
}

// Waits for the next message (after sending one, for send_and_receive); the connection is
// then dropped without a closing handshake.
async::Task<workflow::NodeResult> websocket_receive(WebSocketOperation op, bool send_first) {
  auto opening = open_websocket(op.settings, op.client, WebSocketConnectFailure::Plain);
  VERIDED_CO_TRY(connection, co_await std::move(opening));
  if (send_first) {
    auto sending = connection->send(websocket_outgoing(*op.message));
    auto sent = co_await std::move(sending);
    if (auto outcome = websocket_sent(sent); !outcome) co_return unexpected(std::move(outcome).error());
  }
  auto receiving = connection->receive(op.settings.message_timeout);
  auto received = co_await std::move(receiving);
  co_return websocket_received(std::move(received), op.settings.message_timeout);
}

async::Task<workflow::NodeResult> perform_websocket_action(WebSocketOperation op) {
  if (op.refusal) co_return unexpected(std::move(*op.refusal));
  if (!op.action) co_return unexpected(NodeError::missing_input("action"));
  const std::string action = *op.action;
  if (action == "close") co_return websocket_status("disconnected");
  if ((action == "send" || action == "send_and_receive") && !op.message)
    co_return unexpected(NodeError::missing_input("message"));
  if (action == "connect") {
    auto connecting = websocket_connect(std::move(op));
    co_return co_await std::move(connecting);
  }
  if (action == "send") {
    auto sending = websocket_send(std::move(op));
    co_return co_await std::move(sending);
  }
  if (action == "receive" || action == "send_and_receive") {
    auto receiving = websocket_receive(std::move(op), action == "send_and_receive");
    co_return co_await std::move(receiving);
  }
  co_return unexpected(node_config::unknown_word("action", action, kWebSocketActions));
}

class WebSocketNode final : public builtin::BuiltinNode {
 public:
  WebSocketNode(WebSocketNodeSettings settings, WebSocketClient client)
      : BuiltinNode(kWebSocketTypeName, websocket_inputs(), websocket_outputs("Error message if any")),
        settings_(std::move(settings)),
        client_(std::move(client)) {}

  // Reads the two inputs and copies what the operation needs; nothing else happens
  // before the operation is awaited.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    WebSocketOperation op{std::nullopt, std::nullopt, settings_, client_};
    auto action = node_config::optional_word(inputs, "action", kWebSocketActions);
    if (!action) op.refusal = std::move(action.error());
    else if (*action) op.action = std::string(kWebSocketActions[**action]);
    if (Value* message = inputs.find("message")) op.message = std::move(*message);
    return perform_websocket_action(std::move(op));
  }

 private:
  WebSocketNodeSettings settings_;
  WebSocketClient client_;
};

// System roots only; where internal first hops are refused, names resolve through the
// egress guard, so that a name resolving to an internal address is refused as a literal
// one is. A client that cannot be set up fails each connection instead of the creation.
WebSocketClient websocket_node_client(bool private_first_hop) {
  WebSocketClientConfig config;
  if (!private_first_hop)
    config.resolver = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate);
  auto client = WebSocketClient::build(std::move(config));
  if (!client) return WebSocketClient::failing(std::move(client).error());
  return *std::move(client);
}

Result<std::unique_ptr<workflow::Node>, NodeError> make_websocket_node(ValueMap config) {
  VERIDED_TRY(settings, read_websocket_node_settings(config));
  WebSocketClient client = websocket_node_client(settings->private_first_hop);
  return std::make_unique<WebSocketNode>(std::move(*settings), std::move(client));
}

}  // namespace

Result<WebSocketNodeSettings, NodeError> read_websocket_node_settings(const ValueMap& config) {
  WebSocketNodeSettings settings;
  VERIDED_TRY(url, node_config::get_str(config, "url"));
  settings.url = std::move(*url);
  VERIDED_TRY(timeout, node_egress::timeout_setting(config, "message_timeout_ms",
                                                    std::chrono::milliseconds(kWebSocketDefaultTimeoutMs)));
  settings.message_timeout = *timeout;
  VERIDED_TRY(permission, node_config::first_hop_permission(config));
  settings.private_first_hop = *permission;
  return settings;
}

Result<void, NodeError> check_websocket_url(std::string_view text, bool private_first_hop) {
  return node_egress::check_target_url(text, "url", private_first_hop, node_egress::TargetSchemes::WebSocket);
}

std::unique_ptr<workflow::NodeFactory> websocket_factory() {
  return std::make_unique<catalogue::Factory>(websocket_metadata(), &make_websocket_node);
}

}  // namespace verided::nodes::http_nodes
