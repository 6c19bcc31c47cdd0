// Event-stream replies of the streamable HTTP transport and the SSE transport against loopback
// servers: the response picked out of interleaved messages, the no-response texts, resumption
// of a dropped reply stream by GET with its delays, limits and refusals, and the SSE transport's
// POST address and plain-body fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "mcp/client.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/reply_stream.hpp"
#include "mcp/sse_transport.hpp"
#include "netguard/http_guard.hpp"
#include "support/event_capture.hpp"
#include "support/mcp_http_fake.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using netguard::FirstHopPolicy;
using testing::ServerReply;
using testing::ServerRequest;

// The id must stay equal to the one in send_request_7, because the transport picks the reply by
// it.
constexpr std::string_view kResponse7 = R"({"jsonrpc":"2.0","id":7,"result":{"ok":true}})";
const std::vector<std::pair<std::string, std::string>> kEventStream = {{"Content-Type", "text/event-stream"}};

// A loopback server whose POST and GET answers the test scripts; it keeps what it received.
class ScriptedServer {
 public:
  // The script receives the request and its zero-based arrival number, so it can answer the first
  // POST differently from what follows. The server's callback captures this, so the object must
  // stay where it was built.
  explicit ScriptedServer(std::function<ServerReply(const ServerRequest&, int)> script)
      : script_(std::move(script)), server_([this](const ServerRequest& r) { return answer(r); }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/mcp"; }
  // Returns a copy made under the lock, so a test can look through it while the server may still
  // be adding requests.
  std::vector<ServerRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Entries line up with requests() by index, since both lists grow in the same locked step.
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  // The index is the list's size before the request is added, so the first one gets 0. The lock is
  // released before the script runs, so a script can take its time or read requests() without
  // blocking on this mutex.
  ServerReply answer(const ServerRequest& r) {
    int index = 0;
    {
      std::lock_guard lock(mu_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(r);
      times_.push_back(std::chrono::steady_clock::now());
    }
    return script_(r, index);
  }
  mutable std::mutex mu_;
  std::vector<ServerRequest> requests_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::function<ServerReply(const ServerRequest&, int)> script_;
  // Declared last on purpose of order: members are built top down and destroyed bottom up, so the
  // mutex, the lists and the script exist before the first request can arrive and outlive the
  // server that uses them.
  testing::TestServer server_;
};

std::shared_ptr<HttpTransport> http_to(const std::string& url) {
  return HttpTransport::with_first_hop_policy(url, FirstHopPolicy::AllowInternalUnicastAndLoopback).value();
}

// The id is given twice, once in the text that goes out and once to awaits(), which tells the
// transport which response to look for. The two must agree, or a correct reply would be passed
// over.
Result<std::string, McpError> send_request_7(const std::shared_ptr<HttpTransport>& transport) {
  return run_task(transport->send(R"({"jsonrpc":"2.0","method":"tools/call","id":7})", OutgoingKind::awaits(Json(7))));
}

// Rounds toward zero to whole milliseconds, and is negative if b comes before a.
long long millis_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(HttpReplyStreamTest, TheResponseIsPickedOutOfInterleavedMessages) {
  // Must exist before the request is sent, or the drop notice checked below would be missed.
  testing::DiagCapture diag;
  ScriptedServer server([](const ServerRequest&, int) {
    // Each event tries one rule on the way to the answer: a ping of another event type, a request
    // from the server, a result with a null id, the wanted response, and one more event after it
    // that is not needed for the reply.
    return ServerReply{200, kEventStream,
                       "event: ping\ndata: 1\n\n"
                       "data: {\"jsonrpc\":\"2.0\",\"method\":\"sampling/createMessage\",\"id\":1}\n\n"
                       "data: {\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}\n\n"
                       "data: " + std::string(kResponse7) + "\n\n"
                       "data: {\"never\":\"read\"}\n\n"};
  });
  auto reply = send_request_7(http_to(server.url()));
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  // The event's data comes back as its exact text, without being parsed and written again.
  EXPECT_EQ(*reply, kResponse7);
  auto drops = diag.with_message(
      "MCP HTTP transport dropped a server-originated message interleaved on an SSE response stream");
  ASSERT_EQ(drops.size(), 1u);  // the null-id result
  EXPECT_EQ(drops[0].target, "verided_mcp::transport::http");
  // The server's request is answered at once, by a POST of its own, before the response.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The request from the server had id 1, and the refusal repeats it so the server can match the
  // two. The request count of two covers the original POST and this answer.
  EXPECT_EQ(requests[1].body, R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})");

  // A null-id error answers whatever is pending; an unterminated last event still counts.
  ScriptedServer errors([](const ServerRequest&, int) {
    // There is no blank line at the end, so the event is completed only by the end of the stream.
    return ServerReply{200, kEventStream, "data: {\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":1,\"message\":\"m\"}}"};
  });
  auto error_reply = send_request_7(http_to(errors.url()));
  ASSERT_TRUE(error_reply.has_value()) << error_reply.error().to_string();
  EXPECT_NE(error_reply->find("\"error\""), std::string::npos);
}

TEST(HttpReplyStreamTest, AStreamWithoutTheResponseOrAnIdFailsWithItsCounts) {
  // Two events, of which one counts as a `message`: the first is named "note", and the second has
  // no event line, which makes it a message by default. The byte count in the error is the size of
  // the whole body.
  const std::string body = "event: note\ndata: x\n\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n";
  ScriptedServer server([&](const ServerRequest&, int) { return ServerReply{200, kEventStream, body}; });
  auto reply = send_request_7(http_to(server.url()));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), McpError::Kind::Protocol);
  EXPECT_EQ(reply.error().text(), "SSE response carried no JSON-RPC response to request id 7 (" +
                                      std::to_string(body.size()) + " bytes, 2 events, 1 `message` events)");
  // No event carried an id, so there is no point to resume from, and the transport fails without
  // sending a GET.
  EXPECT_EQ(server.requests().size(), 1u);
  ScriptedServer blank([](const ServerRequest&, int) { return ServerReply{200, kEventStream, " \n\r\n"}; });
  // A body of nothing but whitespace is a success with empty text, not a stream that lost its
  // response.
  EXPECT_EQ(send_request_7(http_to(blank.url())).value(), "");
}

TEST(HttpReplyStreamTest, ADroppedStreamIsResumedFromItsLastEventId) {
  ScriptedServer server([](const ServerRequest& r, int index) {
    // The first stream ends after a progress notice. Its id, 42, is what the client must hand
    // back, and the session id in the headers must appear on the GET too.
    if (index == 0)
      return ServerReply{200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s-1"}},
                         "id: 42\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"};
    if (r.method == "GET" && r.header("last-event-id") == "42")
      return ServerReply{200, kEventStream, "id: 43\ndata: " + std::string(kResponse7) + "\n\n"};
    // Reached if the second request is not a GET or lacks the right id. The 500 then makes the
    // test fail instead of letting a wrong resumption succeed.
    return ServerReply{500, {}, "unexpected"};
  });
  auto transport = http_to(server.url());
  auto reply = send_request_7(transport);
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(*reply, kResponse7);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Accept"), "text/event-stream");
  // The session id was learned from the reply whose stream dropped, so it has to be stored before
  // the stream ends.
  EXPECT_EQ(requests[1].header("Mcp-Session-Id"), "s-1");
  auto times = server.times();
  // Measured between the arrivals of the two requests. Only a lower bound is checked, so a slow
  // machine cannot break the test.
  EXPECT_GE(millis_between(times[0], times[1]), 950);  // the default delay
}

TEST(HttpReplyStreamTest, ResumptionEndsOnRefusalsAndLimits) {
  // The event id makes resumption possible, and the 20 ms retry is shorter than the shortest wait
  // the client will use. The case scripts capture this string by reference, so it must outlive
  // them.
  const std::string dropped = "id: 42\nretry: 20\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n";
  struct Case {
    const char* name;
    std::function<ServerReply(const ServerRequest&, int)> script;
    McpError::Kind kind;
    // Expected at the end of the error text when it continues the usual "no response" message, and
    // at the start when it is a message of its own. The loop below decides which.
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"405 says no stream exists",
       [&](const ServerRequest&, int i) { return i == 0 ? ServerReply{200, kEventStream, dropped} : ServerReply{405, {}, ""}; },
       McpError::Kind::Protocol,
       "; resumption was attempted and is impossible: the server answered the resumption GET with 405, so it offers "
       "no stream to resume at this endpoint"},
      {"a delay above the most is not waited for",
       [&](const ServerRequest&, int) {
         // 45000 ms is above the 30000 ms limit, so no GET is sent and the failure comes at once,
         // not after a shorter wait.
         return ServerReply{200, kEventStream, "id: 1\nretry: 45000\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n"};
       },
       McpError::Kind::Protocol,
       "; resumption was not attempted: the server asked for a 45000 ms reconnection delay, above the 30000 ms this "
       "client will wait, and reconnecting sooner than asked is not permitted"},
      {"streams that bring nothing new stall after three",
       [&](const ServerRequest&, int i) {
         // A line that starts with a colon is a comment in an event stream, so each resumed stream
         // is valid but brings no event, and the attempts run out.
         return i == 0 ? ServerReply{200, kEventStream, dropped} : ServerReply{200, kEventStream, ": nothing\n\n"};
       },
       McpError::Kind::Protocol, " after 3 resumption attempt(s)"},
      {"a GET answered with JSON is a protocol fault",
       [&](const ServerRequest&, int i) {
         // The body holds the very response that is awaited, but it is refused because of its
         // content type: a resumption GET has to be answered with an event stream.
         return i == 0 ? ServerReply{200, kEventStream, dropped}
                       : ServerReply{200, {{"Content-Type", "application/json"}}, std::string(kResponse7)};
       },
       McpError::Kind::Protocol, "the resumption GET was answered with a non-SSE content-type"},
      {"another status names the GET",
       [&](const ServerRequest&, int i) { return i == 0 ? ServerReply{200, kEventStream, dropped} : ServerReply{503, {}, "busy"}; },
       McpError::Kind::Http, "the resumption GET issued after the response stream dropped was answered 503: busy"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const auto started = std::chrono::steady_clock::now();
    auto reply = send_request_7(http_to(server.url()));
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind(), c.kind) << c.name << ": " << reply.error().to_string();
    // The first letter picks the comparison. Suffixes that start with ";" or a space continue the
    // common message, while those that start with "the" open the error text. A new protocol case
    // whose continuation began with "t" would be checked the wrong way.
    if (c.kind == McpError::Kind::Protocol && c.suffix.front() != 't') {
      EXPECT_TRUE(reply.error().text().starts_with("SSE response carried no JSON-RPC response to request id 7"))
          << c.name << ": " << reply.error().text();
      EXPECT_TRUE(reply.error().text().ends_with(c.suffix)) << c.name << ": " << reply.error().text();
    } else {
      EXPECT_TRUE(reply.error().text().starts_with(c.suffix)) << c.name << ": " << reply.error().text();
    }
    auto times = server.times();
    // The delay case sends only one request, so there may be no second time to measure. The start
    // is taken before the first POST, so the interval includes that exchange as well as the wait.
    if (times.size() > 1) EXPECT_GE(millis_between(started, times[1]), 95) << c.name;  // the floor, not 20 ms
    // Shows that the 45000 ms delay was not waited out and that three attempts at the shortest
    // delay still finish quickly.
    EXPECT_LT(millis_between(started, std::chrono::steady_clock::now()), 5000) << c.name;
  }
}

TEST(HttpReplyStreamTest, GetsThatFailToSendStallTheResumption) {
  // The first POST answers from a server that then goes away, so every GET fails to connect.
  auto server = std::make_unique<testing::TestServer>([](const ServerRequest&) {
    return ServerReply{200, kEventStream, "id: 9\nretry: 1\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n", {}, {}, {},
                       true};
  });
  auto transport = http_to("http://127.0.0.1:" + std::to_string(server->port()) + "/mcp");
  // The URL and the request are fixed while the server is up, since its port cannot be asked for
  // once it is gone.
  auto sending = transport->send(R"({"jsonrpc":"2.0","method":"m","id":7})", OutgoingKind::awaits(Json(7)));
  // Waits until the first POST has been counted and only then destroys the server. Stopping
  // earlier would make the POST itself fail, and resumption would never be tried.
  std::thread stopper([&] {
    while (server->requests() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.reset();
  });
  auto reply = run_task(std::move(sending));
  // The thread must be joined before the assertions, because a failed ASSERT leaves the function
  // and destroying a thread that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(reply.has_value());
  // A GET that cannot connect uses up an attempt just as an empty stream does, so the same limit
  // of three ends the loop.
  EXPECT_TRUE(reply.error().text().ends_with(" after 3 resumption attempt(s)")) << reply.error().text();
}

TEST(HttpReplyStreamTest, A404WhileResumingClearsTheSession) {
  ScriptedServer server([](const ServerRequest&, int i) {
    // The first reply both opens the session and drops its stream, so the 404 that follows arrives
    // while a session id is stored.
    if (i == 0)
      return ServerReply{200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s-9"}},
                         "id: 3\nretry: 1\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n"};
    return ServerReply{404, {}, "gone"};
  });
  auto transport = http_to(server.url());
  auto reply = send_request_7(transport);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().status(), 404);
  EXPECT_EQ(reply.error().text(),
            "MCP session expired or was terminated by the server while resuming a dropped response stream; the stored "
            "session id has been cleared and the handshake must be redone: gone");
  // If the old id stayed, later requests would go on naming a session the server no longer knows.
  EXPECT_FALSE(transport->session_id().has_value());
}

TEST(SseTransportTest, PostsToTheMessageAddressAndReadsTheReply) {
  // All trailing slashes are removed before "/message" is added, so the result does not contain an
  // empty path segment.
  EXPECT_EQ(sse_post_url("http://h/sse///"), "http://h/sse/message");
  EXPECT_EQ(sse_post_url("http://h"), "http://h/message");
  ScriptedServer server([](const ServerRequest& r, int) {
    // The script chooses its answer by the method name, quoted so that it matches the whole JSON
    // string. Any other method gets the event stream at the end.
    if (r.body.find("\"plain\"") != std::string::npos)
      return ServerReply{200, {{"Content-Type", "application/json"}}, "  " + std::string(kResponse7) + "\n"};
    if (r.body.find("\"other\"") != std::string::npos)
      return ServerReply{200, kEventStream, "event: endpoint\ndata: /x\n\n"};
    if (r.body.find("\"missing\"") != std::string::npos)
      return ServerReply{200, kEventStream, "data: {\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{}}\n\n"};
    if (r.body.find("\"down\"") != std::string::npos) return ServerReply{502, {}, "bad gateway"};
    // The awaited response is split into pieces, with the blank line that closes the event apart
    // from its data, so the reader has to join them before it can see the event.
    return ServerReply{200, kEventStream,
                       "data: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n", {"data: " + std::string(kResponse7), "\n\n"}};
  });
  // The extra slash gives "/mcp/", which must still lead to "/mcp/message", as the target check
  // near the end confirms.
  auto transport = SseTransport::with_first_hop_policy(server.url() + "/", FirstHopPolicy::AllowLoopback).value();
  auto ask = [&](std::string method) {
    return run_task(transport->send(R"({"jsonrpc":"2.0","method":")" + method + R"(","id":7})",
                                    OutgoingKind::awaits(Json(7))));
  };
  EXPECT_EQ(ask("events").value(), kResponse7);
  // A JSON body is returned with its surrounding whitespace trimmed, so it equals the event-stream
  // answer exactly.
  EXPECT_EQ(ask("plain").value(), kResponse7);
  // The stream has no message event, so the whole body is handed back, trimmed, as if it were
  // plain.
  EXPECT_EQ(ask("other").value(), "event: endpoint\ndata: /x");
  // Here there is a message event, but for id 8, so the plain-body fallback does not apply and the
  // call fails.
  auto missing = ask("missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("SSE response carried no JSON-RPC response to request id 7 ("))
      << missing.error().text();
  auto down = ask("down");
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().status(), 502);
  EXPECT_EQ(down.error().text(), "bad gateway");
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/mcp/message");
  // This transport reports no session id, even after several successful exchanges.
  EXPECT_EQ(transport->session_id(), std::nullopt);
}

TEST(SseTransportTest, TheClientRunsOverIt) {
  testing::McpHttpFake fake;  // answers any path, so the "/message" address reaches it
  McpClient client(SseTransport::trusted(fake.url()).value());
  ASSERT_TRUE(run_task(client.initialize()).has_value());
  auto result = run_task(client.call_tool("sse_echo", Json(core::json::JsonObject{{"a", Json(1)}})));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // The tool's output is JSON text inside a JSON string, so its quotes are escaped once more when
  // the result is dumped.
  EXPECT_NE(result->dump().find("{\\\"a\\\":1}"), std::string::npos) << result->dump();
  // The guarded form refuses a loopback URL while it is being built, so no request is sent. The
  // trusted form above accepts the same URL.
  auto refused = SseTransport::guarded(fake.url());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "URL points to private network");
  // The address is accepted at construction and fails only when the connection is tried. The error
  // names the derived "/message" address, not the one passed in.
  auto closed = run_task(SseTransport::trusted("http://127.0.0.1:1/")
                             .value()
                             ->send("{}", OutgoingKind::unrecognised()));
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().text().starts_with("SSE POST to http://127.0.0.1:1/message failed: "))
      << closed.error().text();
}

}  // namespace
}  // namespace verided::mcp

namespace verided::mcp {
namespace {

TEST(HttpTransportGuardTest, GuardedAndTrustedClientsRefuseWhatTheirRulesRefuse) {
  // The guard's look-up answers from a table, so a public-looking name can resolve to loopback.
  auto config = netguard::guarded_client_builder_basic();
  // The configuration holds its resolver by a more general type, so the cast is needed to reach
  // with_lookup. If another resolver were installed, the null check would stop the test here.
  auto guard = std::dynamic_pointer_cast<netguard::GuardedResolver>(config.resolver);
  ASSERT_NE(guard, nullptr);
  // Only the look-up is replaced. The guard's rules still run on the answer, which is what the
  // test is about. This must happen before the configuration is moved into the client.
  config.resolver = guard->with_lookup(testing::TableResolver::answering_every_name(testing::v4("127.0.0.1")));
  HttpTransport guarded("http://svc.example/mcp", http::HttpClient::build(std::move(config)).value());
  auto refused = run_task(guarded.send("{}", OutgoingKind::unrecognised()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), McpError::Kind::Transport) << refused.error().to_string();
  // The host name is harmless by itself, so the refusal has to come from checking the address it
  // resolves to.
  EXPECT_NE(refused.error().text().find("DNS resolution for 'svc.example' returned only private/blocked IP addresses"),
            std::string::npos)
      << refused.error().text();

  // An internal endpoint may not send its client on to a metadata address.
  ScriptedServer redirecting([](const ServerRequest&, int) {
    return ServerReply{307, {{"Location", "http://169.254.169.254/latest/meta-data/"}}, ""};
  });
  // The trusted client may reach the loopback server, but each hop is judged anew: the redirect's
  // target is refused although the first address was allowed.
  auto trusted = HttpTransport::trusted(redirecting.url()).value();
  auto moved = run_task(trusted->send("{}", OutgoingKind::unrecognised()));
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind(), McpError::Kind::Transport);
  EXPECT_TRUE(moved.error().text().ends_with("redirect refused: target is a private network address"))
      << moved.error().text();
}

}  // namespace
}  // namespace verided::mcp
