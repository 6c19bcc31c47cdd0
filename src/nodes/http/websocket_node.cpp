// WebSocketNode: one self-contained exchange with a WebSocket server per execution. Each
// action that needs a connection opens its own and releases it before the execution
// ends, so nothing survives from one execution to the next.
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "netguard/http_guard.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/http/internal/websocket_client.hpp"
#include "nodes/http/internal/websocket_node_settings.hpp"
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

// In the order of the `action` words.
enum class WebSocketAction : std::size_t { Connect, Send, Receive, Close, SendAndReceive };

using settings::SettingKind;
using settings::SettingRead;

// A time-out that is not a positive Integer is refused rather than taken as an unbounded wait.
workflow::NodeSettings websocket_settings() {
  return {{
      {.key = "action",
       .kind = SettingKind::Word,
       .description = "WebSocket action: connect, send, receive, close, send_and_receive",
       .required = true,
       .words = {"connect", "send", "receive", "close", "send_and_receive"}},
      {.key = "message", .description = "Message to send (required for send/send_and_receive)"},
      {.key = "url",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "The ws or wss URL every exchange connects to",
       .required = true},
      node_egress::timeout_def("message_timeout_ms",
                               "Time-out of the connection and of each wait for a message, in milliseconds",
                               std::chrono::milliseconds{kWebSocketDefaultTimeoutMs}),
      node_egress::allow_private_targets_setting(),
  }};
}

const workflow::NodeSettings& websocket_declared() {
  static const workflow::NodeSettings declared = websocket_settings();
  return declared;
}

std::vector<workflow::ParamDef> websocket_outputs(std::string_view error_description) {
  return builtin::make_params({{"message", K::Any, false, std::nullopt, "Received message"},
                               {"status", K::String, false, std::nullopt, "Connection status"},
                               {"error", K::String, false, std::nullopt, error_description}},
                              Describe::Yes);
}

workflow::NodeMetadata websocket_metadata() {
  return settings::declared(
      catalogue::metadata(catalogue::row(kWebSocketTypeName, "http"), {}, websocket_outputs("Error message")),
      websocket_declared());
}


// Everything one execution needs, copied from the node and the inputs at entry: the
// operation holds no reference to the node.
struct WebSocketOperation {
  WebSocketAction action = WebSocketAction::Close;
  std::optional<Value> message;
  WebSocketNodeSettings settings;
  WebSocketClient client;
  std::optional<NodeError> refusal = std::nullopt;  // an input the declaration refused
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

bool sends(WebSocketAction action) {
  return action == WebSocketAction::Send || action == WebSocketAction::SendAndReceive;
}

async::Task<workflow::NodeResult> perform_websocket_action(WebSocketOperation op) {
  if (op.refusal) co_return unexpected(std::move(*op.refusal));
  if (sends(op.action) && !op.message) co_return unexpected(NodeError::missing_input("message"));
  switch (op.action) {
    case WebSocketAction::Close: co_return websocket_status("disconnected");
    case WebSocketAction::Connect: {
      auto connecting = websocket_connect(std::move(op));
      co_return co_await std::move(connecting);
    }
    case WebSocketAction::Send: {
      auto sending = websocket_send(std::move(op));
      co_return co_await std::move(sending);
    }
    case WebSocketAction::Receive:
    case WebSocketAction::SendAndReceive: break;
  }
  const bool send_first = op.action == WebSocketAction::SendAndReceive;
  auto receiving = websocket_receive(std::move(op), send_first);
  co_return co_await std::move(receiving);
}

class WebSocketNode final : public builtin::BuiltinNode {
 public:
  WebSocketNode(WebSocketNodeSettings settings, WebSocketClient client)
      : BuiltinNode(kWebSocketTypeName, workflow::declared_inputs(websocket_declared(), true),
                    websocket_outputs("Error message if any")),
        settings_(std::move(settings)),
        client_(std::move(client)) {}

  // Reads the two inputs and copies what the operation needs; nothing else happens
  // before the operation is awaited.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    WebSocketOperation op{WebSocketAction::Close, std::nullopt, settings_, client_};
    auto now = settings::read_when_run(websocket_declared(), inputs);
    if (!now) op.refusal = std::move(now.error());
    else op.action = static_cast<WebSocketAction>(now->word("action"));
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
  VERIDED_TRY(made, settings::read_when_made(kWebSocketTypeName, websocket_declared(), config));
  const bool permission = node_egress::first_hop_permission(*made);
  return WebSocketNodeSettings{.url = made->text("url").str(),
                               .message_timeout = node_egress::timeout_millis(made->count("message_timeout_ms")),
                               .private_first_hop = permission};
}

Result<void, NodeError> check_websocket_url(std::string_view text, bool private_first_hop) {
  return node_egress::check_target_url(text, "url", private_first_hop, node_egress::TargetSchemes::WebSocket);
}

std::unique_ptr<workflow::NodeFactory> websocket_factory() {
  return std::make_unique<catalogue::Factory>(websocket_metadata(), &make_websocket_node);
}

}  // namespace verided::nodes::http_nodes
