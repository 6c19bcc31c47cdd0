// WebSocketNode against loopback WebSocket servers: every action, the message conversions
// both ways, time-outs, connection failures and the egress posture; and the WebSocket
// client itself over TLS with a test root.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "netguard/http_guard.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/http/internal/websocket_client.hpp"
#include "nodes/http/internal/websocket_node_settings.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"
#include "support/ws_test_server.hpp"

namespace verided::nodes::http_nodes {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::Captured;
using verided::testing::WsPeer;
using verided::testing::WsReceived;
using verided::testing::WsTestServer;
using WsKind = WsReceived::Kind;

std::string ws_url(std::uint16_t port, std::string_view path = "/") {
  return fmt::format("ws://127.0.0.1:{}{}", port, path);
}

// Without a time-out the key is left out of the config, so the node falls back on its default of
// 30,000 ms.
std::unique_ptr<workflow::Node> websocket_node(std::string url, std::optional<std::int64_t> timeout_ms = std::nullopt) {
  ValueMap config{{"url", url}};
  if (timeout_ms) config.insert("message_timeout_ms", *timeout_ms);
  return make_node(*websocket_factory(), std::move(config));
}

// An absent message and a null one are different inputs. nullopt leaves the key out, which send
// refuses as missing, while Value(nullptr) puts a null under the key, which send delivers as the
// text "null".
workflow::NodeResult ws_act(const workflow::Node& node, std::string_view action,
                         std::optional<Value> message = std::nullopt) {
  ValueMap inputs{{"action", action}};
  if (message) inputs.insert("message", *message);
  return run(node, std::move(inputs));
}

// A script that keeps what the client sends, up to its close message or the end.
verided::testing::WsScript ws_record_into(Captured<WsReceived>& seen) {
  // The script holds a reference, so the capture must outlive the server that runs it; callers
  // declare the capture first.
  return [&seen](WsPeer& peer) {
    for (;;) {
      WsReceived got = peer.read();
      // Added before the kind is looked at, so the message that ends the script is recorded too. A
      // send followed by a close therefore leaves two entries.
      seen.add(got);
      if (got.kind != WsKind::Text && got.kind != WsKind::Binary) return;
    }
  };
}

ValueMap ws_status(std::string_view s) { return ValueMap{{"status", s}}; }

// The message keeps its type, so a test can tell the integer 7 from the text "7".
ValueMap ws_received(Value message) { return ValueMap{{"message", std::move(message)}, {"status", "received"}}; }

// Turns the egress posture on for the test's lifetime.
class WsPostureOn {
 public:
  WsPostureOn() {
    // Copied into a string before setenv runs, because the pointer getenv returns may not survive
    // a change to the variable.
    if (const char* old = std::getenv(kVar)) previous_ = old;
    setenv(kVar, "1", 1);
  }
  ~WsPostureOn() {
    // A variable that was set to an empty text is put back as empty, and one that was not set is
    // removed again. The environment belongs to the whole process, so a value left behind would
    // change the tests that run after this one.
    if (previous_) {
      setenv(kVar, previous_->c_str(), 1);
    } else {
      unsetenv(kVar);
    }
  }

 private:
  static constexpr const char* kVar = "VERIDED_EGRESS_REFUSE_PRIVATE";
  // Holds nothing when the variable was not set before.
  std::optional<std::string> previous_;
};

// ---------------------------------------------------------------------------
// Creation and inputs

TEST(WebSocketNode, CreationNeedsAStringUrl) {
  // A null url counts as missing, while a value of the wrong type gets its own error, which names
  // the type and withholds the value.
  const std::pair<ValueMap, std::string> cases[] = {
      {ValueMap{}, "missing required input: url"},
      {ValueMap{{"message_timeout_ms", 100}}, "missing required input: url"},
      {ValueMap{{"url", Value()}}, "missing required input: url"},
      {ValueMap{{"url", 5}}, "invalid input 'url': expected a string, got an integer (value not shown)"},
  };
  for (const auto& [config, message] : cases) {
    auto node = websocket_factory()->create(config);
    ASSERT_FALSE(node.has_value()) << config.debug();
    EXPECT_EQ(node.error().message(), message) << config.debug();
  }
}

TEST(WebSocketNode, ReadsAPositiveTimeOutAndRefusesAnythingElse) {
  struct Case {
    std::optional<Value> setting;
    // Zero can mark a refusal because zero is itself not an accepted time-out, so no accepted case
    // needs it.
    std::int64_t millis;  // 0: refused
  };
  // Null is absent, as for every declared key: the default bounds the wait.
  const Case cases[] = {
      {std::nullopt, 30'000}, {Value(250), 250}, {Value(0), 0},              {Value(-1), 0},
      {Value("250"), 0},      {Value(2.5), 0},   {Value(nullptr), 30'000}, {Value(true), 0},
  };
  for (const Case& c : cases) {
    ValueMap config{{"url", "ws://h.test/x?y=1"}};
    if (c.setting) config.insert("message_timeout_ms", *c.setting);
    // Reads the settings without making a node, so the parsed duration can be compared directly.
    auto settings = read_websocket_node_settings(config);
    if (c.millis == 0) {
      ASSERT_FALSE(settings) << config.debug();
      EXPECT_TRUE(settings.error().message().starts_with(
          "invalid input 'message_timeout_ms': expected an integer of 1 or more, got "))
          << settings.error().message();
      continue;
    }
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->message_timeout, std::chrono::milliseconds(c.millis)) << config.debug();
    EXPECT_EQ(settings->url, "ws://h.test/x?y=1");
  }
}

// The mixed-case Send_And_Receive case must fail on its message and not on its action, which shows
// that the word is recognised in any case before the message is asked for.
TEST(WebSocketNode, MissingInputsFailBeforeAnyConnection) {
  WsTestServer server([](WsPeer&) {});
  auto node = websocket_node(ws_url(server.port()));
  const std::pair<ValueMap, std::string> cases[] = {
      {ValueMap{}, "missing required input: action"},
      {ValueMap{{"action", 7}},
       "invalid input 'action': expected a string, one of \"connect\", \"send\", \"receive\", \"close\", "
       "\"send_and_receive\", got an integer (value not shown)"},
      {ValueMap{{"action", "send"}}, "missing required input: message"},
      {ValueMap{{"action", "Send_And_Receive"}}, "missing required input: message"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message) << inputs.debug();
  // The URL points at a live server, so a connection made before the inputs were checked would be
  // counted here.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(WebSocketNode, ReadsActionsAsSettingWords) {
  WsTestServer server([](WsPeer&) {});
  auto node = websocket_node(ws_url(server.port()));
  EXPECT_EQ(ws_act(*node, "Connect"), ws_status("connected"));
  EXPECT_EQ(ws_act(*node, "CLOSE"), ws_status("disconnected"));
  EXPECT_EQ(ws_act(*node, "SEND", Value("x")), ws_status("sent"));
  // The refused word is quoted back with its own letters, as "ÉCHO" shows. A suggestion is added
  // for the near miss "recieve" but not for "ping", which resembles none of the actions.
  for (auto [action, suggestion] : {std::pair{"ping", ""}, std::pair{"ÉCHO", ""}, std::pair{"recieve", " (did you mean \"receive\"?)"}}) {
    auto out = ws_act(*node, action);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is<workflow::node_errors::InvalidInput>());
    EXPECT_EQ(out.error().message(),
              fmt::format("invalid input 'action': expected one of \"connect\", \"send\", \"receive\", \"close\", "
                          "\"send_and_receive\", got \"{}\"{}",
                          action, suggestion));
  }
}

// ---------------------------------------------------------------------------
// Actions

TEST(WebSocketNode, CloseTouchesNoNetwork) {
  WsTestServer server([](WsPeer&) {});
  // The two URLs catch a stray connection in different ways: with a live server it would succeed
  // and show up in the count below, and on the unused port it would fail and change the result.
  for (const std::string& url : {ws_url(server.port()), ws_url(verided::testing::unused_loopback_port())}) {
    auto node = websocket_node(url);
    EXPECT_EQ(ws_act(*node, "close"), ws_status("disconnected"));
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST(WebSocketNode, ConnectCompletesTheOpeningHandshakeOnTheConfiguredUrl) {
  Captured<std::string> targets;
  // The script returns without sending anything, since connect has to succeed on the handshake
  // alone.
  WsTestServer server([&](WsPeer& peer) { targets.add(peer.target()); });
  auto node = websocket_node(ws_url(server.port(), "/chat?room=1"));
  EXPECT_EQ(ws_act(*node, "connect"), ws_status("connected"));
  // The server's side may record the target after the node has already returned, so the test waits
  // for one entry. The query must arrive along with the path.
  EXPECT_EQ(targets.wait_for(1), std::vector<std::string>{"/chat?room=1"});
}

TEST(WebSocketNode, SendConvertsTheMessageAndEndsWithACloseWithoutCode) {
  struct Case {
    Value message;
    WsKind kind;
    std::string payload;
  };
  // A string goes out bare, without JSON quotes, and bytes go out as a binary message; the other
  // values become compact JSON text. Object keys come out in order, a before b although b is given
  // first, and NaN, which JSON cannot express, becomes null. The byte strings pass their length of
  // 2 explicitly, because a view built from the pointer alone would stop at the zero byte.
  const Case cases[] = {
      {Value("hi"), WsKind::Text, "hi"},
      {Value::bytes(std::string_view("\x00\xff", 2)), WsKind::Binary, std::string("\x00\xff", 2)},
      {Value(ValueMap{{"a", 1}}), WsKind::Text, R"({"a":1})"},
      {Value(ValueMap{{"b", core::Array{Value(1.5), Value(nullptr)}}, {"a", ValueMap{}}}), WsKind::Text,
       R"({"a":{},"b":[1.5,null]})"},
      {Value(42), WsKind::Text, "42"},
      {Value(nullptr), WsKind::Text, "null"},
      {Value(std::nan("")), WsKind::Text, "null"},
      {Value(core::Array{Value(true), Value("x")}), WsKind::Text, R"([true,"x"])"},
  };
  Captured<WsReceived> seen;
  WsTestServer server(ws_record_into(seen));
  auto node = websocket_node(ws_url(server.port()));
  for (const Case& c : cases) {
    // One server and one capture serve all the cases, so the previous round's two entries must go,
    // or the wait below would be met by them at once.
    seen.clear();
    EXPECT_EQ(ws_act(*node, "send", c.message), ws_status("sent")) << c.message.debug();
    auto got = seen.wait_for(2);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(got.size(), 2u) << c.message.debug();
    EXPECT_EQ(got[0].kind, c.kind) << c.message.debug();
    EXPECT_EQ(got[0].payload, c.payload);
    EXPECT_EQ(got[1].kind, WsKind::Close);
    // The test server reports -1 for a close message that carries no status code.
    EXPECT_EQ(got[1].close_code, -1);
  }
}

TEST(WebSocketNode, ReceiveConvertsTheFirstItemOfTheStream) {
  struct Case {
    const char* name;
    std::function<void(WsPeer&)> script;
    ValueMap outputs;
  };
  // Text that parses as JSON becomes the parsed value and other text stays a string. The number
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it arrives as
  // a double, which represents it exactly. Ping, pong and close count as items of the stream and
  // end the wait like a message does. The end of the stream yields a status without a message key.
  const Case cases[] = {
      {"json object", [](WsPeer& p) { p.send_text(R"( {"k": [1, 2]} )"); },
       ws_received(ValueMap{{"k", core::Array{Value(1), Value(2)}}})},
      {"plain text", [](WsPeer& p) { p.send_text("hello"); }, ws_received("hello")},
      {"json integer", [](WsPeer& p) { p.send_text("7"); }, ws_received(7)},
      {"integer beyond 64 bits", [](WsPeer& p) { p.send_text("18446744073709551616"); },
       ws_received(18446744073709551616.0)},
      {"binary", [](WsPeer& p) { p.send_binary(std::string_view("\x01\x00", 2)); },
       ws_received(Value::bytes(std::string_view("\x01\x00", 2)))},
      {"ping", [](WsPeer& p) { p.ping("are you there"); }, ws_received(Value::bytes("are you there"))},
      {"pong", [](WsPeer& p) { p.pong("q"); }, ws_received(Value::bytes("q"))},
      {"close with a code", [](WsPeer& p) { p.close(1000, "bye"); }, ws_received("close: 1000 bye")},
      {"close without a code", [](WsPeer& p) { p.close(std::nullopt); }, ws_received("close")},
      {"end of the stream", [](WsPeer& p) { p.drop(); }, ws_status("disconnected")},
  };
  for (const Case& c : cases) {
    // Each case has a script of its own, so each needs its own server.
    WsTestServer server(c.script);
    auto node = websocket_node(ws_url(server.port()));
    EXPECT_EQ(ws_act(*node, "receive"), c.outputs) << c.name;
  }
}

TEST(WebSocketNode, SendAndReceiveSendsThenWaitsForTheAnswer) {
  Captured<WsReceived> seen;
  // The script echoes the payload, so one exchange covers both conversions: the object leaves as
  // {"q":"x"} and that text is parsed back into an equal object. The recorded payload shows what
  // was on the wire in between.
  WsTestServer server([&](WsPeer& peer) {
    WsReceived got = peer.read();
    seen.add(got);
    peer.send_text(got.payload);
  });
  auto node = websocket_node(ws_url(server.port()));
  EXPECT_EQ(ws_act(*node, "send_and_receive", Value(ValueMap{{"q", "x"}})), ws_received(ValueMap{{"q", "x"}}));
  auto got = seen.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, R"({"q":"x"})");
}

TEST(WebSocketNode, AStreamErrorFailsTheReceive) {
  // A text message must be UTF-8; this one breaks the protocol.
  WsTestServer server([](WsPeer& peer) { peer.send_text("\xff\xfe"); });
  auto node = websocket_node(ws_url(server.port()));
  // A broken stream is an error of the execution, unlike an orderly end, which is a successful
  // result with the status "disconnected".
  auto out = ws_act(*node, "receive");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is<workflow::node_errors::ExecutionFailed>());
  EXPECT_EQ(out.error().message(),
            "node execution failed: WebSocket receive failed: The WebSocket frame payload was not valid utf8");
}

// ---------------------------------------------------------------------------
// Time-outs and failures

TEST(WebSocketNode, TimesOutWithTheConfiguredDuration) {
  // A script that returns at once sends nothing and leaves the connection open. Had it called
  // drop(), the receive would end as "disconnected" instead of timing out.
  WsTestServer quiet([](WsPeer&) {});
  verided::testing::SilentListener silent;
  // A wait for a message that never comes, and an opening handshake nobody answers.
  for (auto [port, action] : {std::pair{quiet.port(), "receive"}, std::pair{silent.port(), "connect"}}) {
    // The one setting bounds both waits, the opening handshake as well as the message.
    auto node = websocket_node(ws_url(port), 150);
    auto out = ws_act(*node, action);
    ASSERT_FALSE(out) << action;
    // Reads the duration from the typed error as well as from the text. The check for null comes
    // first because the next line dereferences the pointer.
    const auto* timeout = out.error().get_if<workflow::node_errors::Timeout>();
    ASSERT_NE(timeout, nullptr) << out.error().message();
    EXPECT_EQ(timeout->duration, std::chrono::milliseconds(150));
    EXPECT_EQ(out.error().message(), "node execution timed out after 150ms");
  }
}

TEST(WebSocketNode, ConnectionFailuresNameTheUrlOnlyForConnect) {
  const std::uint16_t port = verided::testing::unused_loopback_port();
  auto node = websocket_node(ws_url(port, "/x"));
  // The same cause is expected from both actions below; only the wording around it differs.
  const std::string cause = fmt::format("cannot connect to 127.0.0.1:{}: Connection refused", port);
  auto connect = ws_act(*node, "connect");
  EXPECT_EQ(error_of(connect),
            fmt::format("node execution failed: WebSocket connection to {} failed: {}", ws_url(port, "/x"), cause));
  // Fatal, because the error is read next and a success would have none.
  ASSERT_FALSE(connect);
  // The cause is kept as an error of its own behind the outer one, besides being part of its text.
  ASSERT_NE(connect.error().source(), nullptr);
  EXPECT_EQ(connect.error().source()->message(), cause);
  EXPECT_EQ(error_of(ws_act(*node, "receive")), "node execution failed: WebSocket connection failed: " + cause);
}

TEST(WebSocketNode, CredentialsInTheUrlNeverReachAnErrorText) {
  const std::uint16_t port = verided::testing::unused_loopback_port();
  // Secrets sit in two places, the user information before the host and the query after the path,
  // and both have to vanish from the text.
  auto node = websocket_node(fmt::format("ws://alice:s3cret@127.0.0.1:{}/x?token=t0k", port));
  auto out = ws_act(*node, "connect");
  ASSERT_FALSE(out);
  // Takes the text of the whole chain, since a secret could also surface in a nested cause and not
  // in the top message.
  const std::string text = error_chain_text(out.error());
  // The user information is replaced by *** while host, port and path stay readable, so the
  // message still tells which endpoint failed.
  EXPECT_NE(text.find(fmt::format("ws://***@127.0.0.1:{}/x", port)), std::string::npos) << text;
  for (const char* secret : {"alice", "s3cret", "t0k"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(WebSocketNode, AServerThatDeclinesTheUpgradeFailsTheConnection) {
  // A WebSocket handshake succeeds on status 101, so an ordinary HTTP reply such as this 404
  // declines it. The node reports the status but not the reply's body.
  verided::testing::TestServer http([](const verided::testing::ServerRequest&) {
    return verided::testing::ServerReply{404, {}, "no sockets here"};
  });
  auto node = websocket_node(ws_url(http.port()));
  EXPECT_EQ(error_of(ws_act(*node, "receive")),
            fmt::format("node execution failed: WebSocket connection failed: WebSocket handshake with 127.0.0.1:{} "
                        "failed: the server answered HTTP 404",
                        http.port()));
}

TEST(WebSocketNode, WssVerifiesTheServerCertificate) {
  // Declared before the server, which is given its address. The certificate is signed by itself
  // and the node is not told to trust it, so verification has to fail.
  const verided::testing::TlsIdentity identity = verided::testing::make_self_signed("ws.test");
  WsTestServer server([](WsPeer&) {}, &identity);
  auto node = websocket_node(fmt::format("wss://127.0.0.1:{}/", server.port()));
  const std::string message = error_of(ws_act(*node, "connect"));
  // The message is checked in two pieces, because the rest of its wording comes from the TLS
  // library.
  EXPECT_NE(message.find(fmt::format("failed: TLS handshake with 127.0.0.1:{} failed: ", server.port())),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// The egress posture

TEST(WebSocketNodeEgress, RefusesAnInternalFirstHopUnlessPermitted) {
  // Must be in place before the node acts, and lasts for the whole test.
  WsPostureOn posture;
  WsTestServer server([](WsPeer&) {});
  // Making the node succeeds even though its URL is internal; the refusal comes when an action
  // needs the network.
  auto refused = websocket_node(ws_url(server.port()));
  auto out = ws_act(*refused, "connect");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is<workflow::node_errors::InvalidInput>());
  EXPECT_EQ(out.error().message(),
            "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got "
            "the internal network address '127.0.0.1'");
  // Close opens no connection, so it still works on a node whose destination is refused.
  EXPECT_EQ(ws_act(*refused, "close"), ws_status("disconnected"));
  // Checked before the permitted node connects to this same server, which would raise the count.
  EXPECT_EQ(server.accepted(), 0);

  auto permitted =
      make_node(*websocket_factory(), ValueMap{{"url", ws_url(server.port())}, {"allow_private_targets", true}});
  EXPECT_EQ(ws_act(*permitted, "connect"), ws_status("connected"));

  // A permission that is not a boolean is refused when the node is made, and is not read as either
  // true or false.
  auto malformed =
      websocket_factory()->create(ValueMap{{"url", ws_url(server.port())}, {"allow_private_targets", "yes"}});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is<workflow::node_errors::InvalidInput>());
}

TEST(WebSocketNodeEgress, ChecksWebSocketUrls) {
  constexpr std::string_view kInternal =
      "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
      "internal network address '{}'";
  struct Case {
    const char* url;
    bool permitted;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9/", false, fmt::format(fmt::runtime(kInternal), "127.0.0.1")},
      {"wss://[::1]/", false, fmt::format(fmt::runtime(kInternal), "[::1]")},
      {"ws://10.1.2.3/", false, fmt::format(fmt::runtime(kInternal), "10.1.2.3")},
      {"ws://Api.LOCALHOST./", false, fmt::format(fmt::runtime(kInternal), "api.localhost.")},
      {"wss://[::ffff:192.168.0.1]/", false, fmt::format(fmt::runtime(kInternal), "[::ffff:c0a8:1]")},
      {"ws://example.com/", false, ""},
      {"wss://93.184.216.34/", false, ""},
      {"ws://127.0.0.1/", true, ""},
      {"https://example.com/", true, "invalid input 'url': expected a ws or wss URL, got scheme 'https'"},
  };
  for (const Case& c : cases) {
    // Called directly and without WsPostureOn, so the permitted argument alone decides whether an
    // internal address passes.
    auto checked = check_websocket_url(c.url, c.permitted);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.url;
  }
  auto malformed = check_websocket_url("ws://exa mple.com/", false);
  ASSERT_FALSE(malformed);
  constexpr std::string_view kMalformed = "invalid input 'url': expected a ws or wss URL, got a malformed URL (";
  // A search from the end that may start only at position 0 is a test for a prefix. The text after
  // the open bracket is the parser's own detail and is left unchecked.
  EXPECT_EQ(malformed.error().message().rfind(kMalformed, 0), 0u)
      << malformed.error().message();
}

// ---------------------------------------------------------------------------
// The client itself, over TLS with a test root

using WsClientResult = Result<std::string, WebSocketError>;

// Connects, sends one text, waits for the answer, and closes with the handshake.
async::Task<WsClientResult> ws_exchange_text(WebSocketClient client, std::string url, std::string text) {
  // Applies to connecting, receiving and closing separately, so these three waits together may
  // last up to thirty seconds.
  constexpr std::chrono::milliseconds kLimit{10'000};
  auto connecting = client.connect(std::move(url), kLimit);
  auto connection = co_await std::move(connecting);
  // The first step that fails ends the exchange, and its error is handed to the caller unchanged,
  // so tests can check its kind.
  if (!connection) co_return unexpected(std::move(connection).error());
  auto sending = connection->send({WebSocketMessage::Kind::Text, std::move(text), std::nullopt});
  if (auto sent = co_await std::move(sending); !sent) co_return unexpected(std::move(sent).error());
  auto receiving = connection->receive(kLimit);
  auto answer = co_await std::move(receiving);
  if (!answer) co_return unexpected(std::move(answer).error());
  // Closing comes before the answer is returned, so a server script that reads once more after its
  // reply sees the close message.
  auto closing = connection->close(kLimit);
  if (auto closed = co_await std::move(closing); !closed) co_return unexpected(std::move(closed).error());
  // The answer has two layers. A failed receive was returned above; an empty optional inside a
  // successful one means that the stream ended without a message, which becomes "<end>".
  co_return *answer ? (*answer)->payload : "<end>";
}

WebSocketClient ws_client_with(std::vector<std::string> roots, std::shared_ptr<http::Resolver> resolver) {
  WebSocketClientConfig config;
  // With the system's roots off, trust rests on the given certificates alone and the outcome does
  // not depend on the machine. An empty list is enough for ws URLs, which use no TLS.
  config.tls.system_roots = false;
  config.tls.extra_roots_pem = std::move(roots);
  config.resolver = std::move(resolver);
  auto client = WebSocketClient::build(std::move(config));
  EXPECT_TRUE(client) << client.error().message();
  return *std::move(client);
}

TEST(WebSocketClient, WssTrustsAnExtraRootAndChecksTheHostName) {
  const verided::testing::TlsIdentity identity = verided::testing::make_self_signed("ws.test");
  Captured<WsReceived> seen;
  WsTestServer server(
      [&](WsPeer& peer) {
        // The first read takes the text to echo. The second waits for what follows the answer and
        // is the only one recorded, so the capture shows how the client closed.
        WsReceived got = peer.read();
        peer.send_text("echo " + got.payload);
        seen.add(peer.read());
      },
      &identity);
  // Both names lead to the same loopback server, so the name in the URL is the one thing that
  // differs between them.
  auto resolver = std::make_shared<verided::testing::TableResolver>(
      std::map<std::string, std::vector<http::IpAddr>>{{"ws.test", {verided::testing::v4("127.0.0.1")}},
                                                       {"other.test", {verided::testing::v4("127.0.0.1")}}});
  WebSocketClient client = ws_client_with({identity.cert_pem}, resolver);

  // The certificate has to match the bare address as well as the name it was made for.
  for (const std::string host : {"ws.test", "127.0.0.1"}) {
    seen.clear();
    auto answer = async::testing::run_task(
        ws_exchange_text(client, fmt::format("wss://{}:{}/echo", host, server.port()), "hello"));
    ASSERT_TRUE(answer) << host << ": " << answer.error().message();
    EXPECT_EQ(*answer, "echo hello");
    // The close message may be recorded after the client's task has finished, hence the wait.
    auto closing = seen.wait_for(1);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].kind, WsKind::Close);
  }

  // The root is trusted and the server is the one that has just answered, so the name that the
  // certificate does not cover is what makes this handshake fail.
  auto mismatch = async::testing::run_task(
      ws_exchange_text(client, fmt::format("wss://other.test:{}/", server.port()), "hello"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), WebSocketError::Kind::Tls);
  EXPECT_EQ(mismatch.error().message().rfind(fmt::format("TLS handshake with other.test:{} failed", server.port()), 0),
            0u)
      << mismatch.error().message();
}

TEST(WebSocketClient, TheGuardedResolverRefusesANameThatResolvesInside) {
  WsTestServer server([](WsPeer&) {});
  auto table = std::make_shared<verided::testing::TableResolver>(
      std::map<std::string, std::vector<http::IpAddr>>{{"inside.test", {verided::testing::v4("127.0.0.1")}}});
  auto guard = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate, table);
  WebSocketClient client = ws_client_with({}, guard);
  auto out =
      async::testing::run_task(ws_exchange_text(client, fmt::format("ws://inside.test:{}/", server.port()), "x"));
  ASSERT_FALSE(out);
  // Refused is a kind of its own, which separates a decision of the guard from a connection that
  // was tried and failed.
  EXPECT_EQ(out.error().kind(), WebSocketError::Kind::Refused);
  EXPECT_EQ(out.error().message().rfind("connection to 'inside.test' refused by the egress guard", 0), 0u)
      << out.error().message();
  // The server does listen on that port, so a count of zero shows that the refusal came before any
  // connection.
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace verided::nodes::http_nodes
