// The client over the streamable HTTP transport against a loopback JSON-RPC fake: the
// handshake and its headers, tool-call outcomes, session recovery, event-stream replies,
// the URL checks of the transport and its bounded error bodies.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "mcp/client.hpp"
#include "mcp/http_transport.hpp"
#include "support/event_capture.hpp"
#include "support/mcp_http_fake.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;
using netguard::FirstHopPolicy;

std::shared_ptr<HttpTransport> loopback_transport(const std::string& url) {
  return HttpTransport::with_first_hop_policy(url, FirstHopPolicy::AllowInternalUnicastAndLoopback).value();
}

TEST(McpClientHttpTest, HandshakeCarriesSessionAndVersionOnLaterRequests) {
  testing::McpHttpFake fake;
  McpClient client(loopback_transport(fake.url()));
  auto info = run_task(client.initialize());
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->name, "http-fake");
  EXPECT_EQ(info->version, "2.0");
  EXPECT_EQ(info->capabilities.tools, ListChanged{true});
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"verided-mcp","version":"4.47.2"},"protocolVersion":"2025-11-25"},"id":1})");
  EXPECT_EQ(requests[0].header("Mcp-Session-Id"), "");
  EXPECT_EQ(requests[0].header("MCP-Protocol-Version"), "");
  EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(requests[1].header("Mcp-Session-Id"), "session-1");
  EXPECT_EQ(requests[1].header("MCP-Protocol-Version"), "2025-06-18");
}

TEST(McpClientHttpTest, ToolCallOutcomesMapToResultsAndToolErrors) {
  testing::McpHttpFake fake;
  McpClient client(loopback_transport(fake.url()));
  auto echoed = run_task(client.call_tool("echo", Json(JsonObject{{"q", Json("x")}})));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().to_string();
  EXPECT_EQ(echoed->dump(), R"({"content":[{"text":"{\"q\":\"x\"}","type":"text"}],"isError":false})");
  EXPECT_EQ(fake.requests().back().body,
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"q":"x"},"name":"echo"},"id":1})");

  auto failed = run_task(client.call_tool("fail", Json()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "MCP tool execution error: boom");
  auto unknown = run_task(client.call_tool("nope", Json()));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().to_string(), "MCP tool not found: nope: unknown tool");

  auto streamed = run_task(client.call_tool("sse_echo", Json(JsonObject{})));
  ASSERT_TRUE(streamed.has_value()) << streamed.error().to_string();
  EXPECT_EQ(streamed->find("isError")->as_bool(), false);
}

TEST(McpClientHttpTest, ListsAreReadIntoRecords) {
  testing::McpHttpFake fake;
  McpClient client(loopback_transport(fake.url()));
  auto tools = run_task(client.list_tools());
  ASSERT_TRUE(tools.has_value()) << tools.error().to_string();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].description, "");
  EXPECT_TRUE((*tools)[0].input_schema.is_null());
  EXPECT_EQ((*tools)[1].input_schema.dump(), R"({"type":"object"})");
  auto resources = run_task(client.list_resources());
  ASSERT_TRUE(resources.has_value()) << resources.error().to_string();
  ASSERT_EQ(resources->size(), 1u);
  EXPECT_FALSE((*resources)[0].description.has_value());
  EXPECT_EQ((*resources)[0].mime_type, "text/plain");
  EXPECT_EQ(fake.requests()[0].body, R"({"jsonrpc":"2.0","method":"tools/list","id":1})");
  auto bad = McpToolInfo::from_json(core::json::parse(R"({"name":"x","inputSchema":{},"input_schema":{}})").value());
  EXPECT_EQ(bad.error(), "duplicate field `inputSchema`");
  EXPECT_FALSE(McpResourceInfo::from_json(core::json::parse(R"({"uri":"u"})").value()).has_value());
}

TEST(McpClientHttpTest, ExpiredSessionRerunsTheHandshakeOnceAndRetries) {
  testing::McpHttpFake fake;
  McpClient client(loopback_transport(fake.url()));
  ASSERT_TRUE(run_task(client.initialize()).has_value());
  testing::DiagCapture capture;
  fake.expire_sessions = 1;
  auto answer = run_task(client.call_tool("echo", Json(JsonObject{})));
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                                      "initialize", "notifications/initialized", "tools/call"}));
  auto requests = fake.requests();
  EXPECT_EQ(requests[3].header("Mcp-Session-Id"), "");  // the stored id was cleared by the 404
  EXPECT_EQ(requests[5].header("Mcp-Session-Id"), "session-2");
  EXPECT_EQ(capture.events_for("verided_mcp::client").size(), 1u);
}

TEST(McpClientHttpTest, FailedRecoveryReportsTheHandshakeStatus) {
  testing::McpHttpFake fake;
  McpClient client(loopback_transport(fake.url()));
  ASSERT_TRUE(run_task(client.initialize()).has_value());
  fake.expire_sessions = 1;
  fake.refuse_initialize = true;
  auto answer = run_task(client.call_tool("echo", Json(JsonObject{})));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().status(), 503);
  EXPECT_NE(answer.error().text().find("MCP HTTP error: status=404 MCP session expired"), std::string::npos);
  EXPECT_NE(answer.error().text().find("the HANDSHAKE's, because that is the condition now blocking the caller: "
                                       "MCP HTTP error: status=503 down"),
            std::string::npos)
      << answer.error().text();

  const McpError no_status = session_recovery_failed_error(McpError::http(404, "gone http://u:p@h/x"),
                                                           McpError::connection("refused"), 404);
  EXPECT_EQ(no_status.status(), 404);
  EXPECT_NE(no_status.text().find("the ORIGINAL request's"), std::string::npos);
  EXPECT_EQ(no_status.text().find("u:p@"), std::string::npos);
}

TEST(McpClientHttpTest, AnInitializedNotificationThatFailsIsOnlyWarned) {
  testing::TestServer server([](const testing::ServerRequest& r) {
    if (r.body.find("\"id\"") == std::string::npos) return testing::ServerReply{500, {}, "no"};
    return testing::ServerReply{200, {{"Content-Type", "application/json"}},
                                R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":"x"}})"};
  });
  testing::DiagCapture capture;
  McpClient client(loopback_transport("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
  auto info = run_task(client.initialize());
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->name, "unknown");
  EXPECT_EQ(info->version, "0.0.0");
  EXPECT_EQ(info->capabilities, ServerCapabilities{});
  auto warned = capture.with_message("MCP `notifications/initialized` send failed; the handshake result stands");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("error_kind"), "http_status");
}

TEST(McpClientHttpTest, HandshakeRefusesVersionsOutsideTheSupportedList) {
  for (std::string version : {"\"2026-07-28\"", "5"}) {
    testing::TestServer server([version](const testing::ServerRequest&) {
      return testing::ServerReply{200, {}, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":)" + version + "}}"};
    });
    McpClient client(loopback_transport("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    auto info = run_task(client.initialize());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().to_string(),
              version == "5" ? "MCP protocol error: initialize response missing 'protocolVersion' (handshake not "
                               "negotiated)"
                             : "MCP protocol error: server negotiated unsupported protocolVersion '2026-07-28'; this "
                               "client supports: 2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25");
    EXPECT_EQ(server.requests(), 1);  // no initialized notification after a refused answer
  }
}

// A reply late in coming: its head held back, or (as servers that answer with an event
// stream do) the head sent at once and the response event held back, with or without an
// event id that would make a broken stream resumable.
testing::ServerReply late_reply(int shape) {
  testing::ServerReply reply{200, {}, R"({"jsonrpc":"2.0","id":1,"result":{}})"};
  if (shape == 0) {
    reply.delay = std::chrono::milliseconds(1000);
    return reply;
  }
  reply.headers = {{"Content-Type", "text/event-stream"}};
  const std::string head = shape == 1 ? ": open\n\n" : "id: 7\nevent: ping\ndata: x\n\n";
  reply.chunks = {head, "event: message\ndata: " + reply.body + "\n\n"};
  reply.chunk_delay = std::chrono::milliseconds(1000);
  return reply;
}

TEST(McpClientHttpTest, SlowAnswersTimeOutWithTheClientsLimit) {
  for (int shape : {0, 1, 2}) {
    testing::TestServer server([shape](const testing::ServerRequest&) { return late_reply(shape); });
    McpClient client(loopback_transport("http://127.0.0.1:" + std::to_string(server.port()) + "/"), 150);
    // The typed time-out is the event: each late reply, had it been waited for, answers.
    auto answer = run_task(client.ping());
    ASSERT_FALSE(answer.has_value()) << shape;
    EXPECT_EQ(answer.error().to_string(), "MCP operation timed out after 150ms") << shape;
    auto handshake = run_task(client.initialize());
    ASSERT_FALSE(handshake.has_value()) << shape;
    EXPECT_EQ(handshake.error().to_string(), "MCP operation timed out after 150ms") << shape;
  }
}

TEST(HttpTransportTest, UrlChecksFollowThePolicy) {
  auto refusal = [](Result<std::shared_ptr<HttpTransport>, McpError> built) {
    return built ? std::string("<built>") : built.error().text();
  };
  EXPECT_EQ(refusal(HttpTransport::guarded("ftp://example.com/")),
            "unsupported URL scheme 'ftp': only http and https are allowed");
  EXPECT_EQ(refusal(HttpTransport::guarded("http://127.0.0.1:9/mcp")), "URL points to private network");
  EXPECT_EQ(refusal(HttpTransport::guarded("not a url")).rfind("invalid URL: ", 0), 0u);
  EXPECT_EQ(refusal(HttpTransport::trusted("http://169.254.169.254/")),
            "URL points to a private network address that first-hop policy AllowInternalUnicastAndLoopback does not "
            "admit (link-local, CGNAT and cloud-metadata addresses are refused under every policy)");
  EXPECT_EQ(refusal(HttpTransport::with_first_hop_policy("http://10.0.0.5/", FirstHopPolicy::RefusePrivate)),
            "URL points to private network");
  EXPECT_EQ(HttpTransport::guarded("HTTPS://example.com").value()->endpoint(), "https://example.com/");
  EXPECT_EQ(HttpTransport::trusted("http://127.0.0.1:8080").value()->endpoint(), "http://127.0.0.1:8080");
}

TEST(HttpTransportTest, ErrorBodiesAreBoundedAndMasked) {
  testing::TestServer server([](const testing::ServerRequest& r) {
    if (r.target == "/big") return testing::ServerReply{500, {}, std::string(70000, 'e')};
    return testing::ServerReply{502, {}, "upstream http://user:secret@internal.example/x failed"};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto big = run_task(loopback_transport(base + "/big")->send("{}", OutgoingKind::unrecognised()));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().status(), 500);
  EXPECT_EQ(big.error().text(),
            std::string(65536, 'e') + " [truncated at 65536 bytes; the server sent more]");
  auto masked = run_task(loopback_transport(base + "/m")->send("{}", OutgoingKind::unrecognised()));
  ASSERT_FALSE(masked.has_value());
  EXPECT_EQ(masked.error().text().find("secret"), std::string::npos);
  EXPECT_NE(masked.error().text().find("***@internal.example"), std::string::npos);
}

TEST(HttpTransportTest, NotificationsReturnNothingAndUnreachableServersAreConnectionErrors) {
  testing::McpHttpFake fake;
  auto transport = loopback_transport(fake.url());
  EXPECT_EQ(run_task(transport->send(R"({"jsonrpc":"2.0","method":"x"})", OutgoingKind::no_response())).value(), "");
  std::uint16_t closed_port = 0;
  {
    testing::TestServer gone([](const testing::ServerRequest&) { return testing::ServerReply{}; });
    closed_port = gone.port();
  }
  auto refused =
      run_task(loopback_transport("http://127.0.0.1:" + std::to_string(closed_port) + "/")->send("{}", {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), McpError::Kind::ConnectionError);
  EXPECT_EQ(refused.error().text().rfind("failed to connect to http://127.0.0.1:", 0), 0u) << refused.error().text();
}

}  // namespace
}  // namespace verided::mcp
