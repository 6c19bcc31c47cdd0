// The channels installed on a real application, served on 127.0.0.1 port 0 and reached
// with the project's HTTP client.
#include <future>

#include <gtest/gtest.h>

#include "../../a2a/a2a_service_support.hpp"
#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "crypto/jws.hpp"
#include "http/http_client.hpp"
#include "support/beast_client.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/channels/install_channels.hpp"
#include "velder/server/serve.hpp"

namespace verided::velder::channels {
namespace {

using core::json::Json;

// An application served on a loopback port of its own until `stop`.
struct Served {
  // Returns once the server reports its bound port, so a test can connect straight away. The
  // callback and the coroutine keep pointers into this object, so it has to stay in place until
  // serving has ended.
  explicit Served(Velder app) {
    server::ServeOptions options{[this](const std::string&, std::uint16_t bound_port) { bound.set_value(bound_port); }};
    // The lambda captures nothing and takes everything as parameters. A coroutine frame keeps its
    // parameters but not the closure's captures, and this temporary closure is gone once the
    // statement ends.
    runner.spawn([](Velder app, async::CancellationToken token, server::ServeOptions options,
                    std::promise<bool>* done) -> async::Task<void> {
      auto serving = server::serve(std::move(app), token, std::move(options));
      auto result = co_await std::move(serving);
      // Set after serve has finished, so whoever waits on it knows that the server is down.
      done->set_value(result.has_value());
    }(std::move(app), shutdown, std::move(options), &finished));
    // Blocks until the callback above has run. With a configured port of 0 the system picks the
    // real one, so it can be learned no other way.
    port = bound.get_future().get();
  }
  // Whether serving ended cleanly once asked to stop.
  bool stop() {
    // Cancelling comes first, since the wait below ends when serving does. A promise gives out its
    // future once, so stop may be called one time per object.
    shutdown.cancel();
    return finished.get_future().get();
  }

  async::testing::TaskRunner runner;
  // The coroutine gets its own copy of this token, and cancelling this one reaches it because
  // copies share their state.
  async::CancellationToken shutdown;
  std::promise<std::uint16_t> bound;
  std::promise<bool> finished;
  std::uint16_t port = 0;
};

// A stub whose card places the RPC route at /a2a/rpc. Its URL names no port, which does no harm
// because mounting uses the path.
class FixedCardService final : public a2a::A2AService {
 public:
  Json agent_card() const override {
    return Json(core::json::JsonObject{
        {"name", Json("loop")},
        {"supportedInterfaces",
         Json(Json::Array{Json(core::json::JsonObject{{"protocolBinding", Json("JSONRPC")},
                                                      {"url", Json("http://127.0.0.1/a2a/rpc")}})})}});
  }
  async::Task<mcp::JsonRpcResponse> handle_jsonrpc(a2a::A2aRequestMeta, std::string) const override {
    // The id 5 appears in no request, so a reply carrying it must have come from this service.
    co_return mcp::JsonRpcResponse::success(mcp::JsonRpcId(std::int64_t(5)), Json("pong"));
  }
};

TEST(ChannelsLoopback, McpSessionAndAgentCardOverHttp) {
  VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  // The test client sends no Origin header unless a test adds one, and these two settings let such
  // requests through on both channels.
  config.mcp_allow_absent_origin = true;
  config.a2a_allow_absent_origin = true;
  config.max_workers = 2;
  Velder app(config);
  app.register_handler(HandlerDef{"greet", "says hello",
                                  make_handler([](ValueMap) -> async::Task<HandlerResult> {
                                    co_return HandlerResult(Value::from_str("hello"));
                                  }),
                                  nullptr});
  // The leading null means no governance gate, so the tool call below runs without a token or a
  // rate limit. The session settings are what produce the cookie checked later.
  install_channels(app, ChannelSettings{nullptr, std::make_shared<FixedCardService>(), std::nullopt,
                                        SessionSettings{SessionConfig{}, std::make_shared<MemorySessionBackend>()}});

  // The application is moved away here, so handlers and channels have to be registered before this
  // point.
  Served served(std::move(app));
  auto& runner = served.runner;
  const std::string base = "http://127.0.0.1:" + std::to_string(served.port);

  auto client = *http::HttpClient::build({});
  // Client and server share one runner: run blocks this thread until the reply arrives while the
  // spawned server task keeps going.
  auto send = [&](std::string method, std::string path, std::string body, http::Headers headers) {
    http::Request request(std::move(method), *url::Url::parse(base + path));
    request.headers = std::move(headers);
    request.body = std::move(body);
    return runner.run(client.send(std::move(request)));
  };
  auto call = send("POST", "/mcp/message", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"greet"}})",
                   {{"content-type", "application/json"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  // The tool's string result is encoded as JSON before it becomes the text, hence the escaped
  // quotes around hello.
  EXPECT_EQ(call->body, R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"\"hello\"","type":"text"}]}})");
  // The request carried no cookie, so this one belongs to a newly started session.
  ASSERT_TRUE(call->headers.get("set-cookie"));
  EXPECT_TRUE(call->headers.get("set-cookie")->starts_with("velder_session="));

  // Admitting requests without an Origin does not admit foreign ones: a browser-style request
  // naming an unlisted origin is still refused.
  auto browser = send("POST", "/mcp/message", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                      {{"content-type", "application/json"}, {"origin", "https://evil.example"}});
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->status, 403);

  auto card = send("GET", "/.well-known/agent-card.json", "", {});
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, 200);
  auto rpc = send("POST", "/a2a/rpc", "{}", {{"content-type", "application/json"}});
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->body, R"({"jsonrpc":"2.0","id":5,"result":"pong"})");

  EXPECT_TRUE(served.stop());
}

// Builds a complete HS256 bearer header value for a subject. The expiry of 4000000000 seconds lies
// in the year 2096, so the token does not run out during a test.
std::string hs256_bearer(std::string_view secret, std::string_view subject) {
  const Json claims(core::json::JsonObject{{"exp", Json(std::int64_t(4'000'000'000))}, {"sub", Json(std::string(subject))}});
  // The signature covers exactly this text, the encoded header and claims joined by a dot, so it
  // must be sent byte for byte as signed.
  const std::string signing =
      crypto::jws::base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + crypto::jws::base64url(claims.dump());
  return "Bearer " + signing + "." +
         crypto::jws::base64url(*crypto::jws::sign(crypto::jws::Alg::HS256, crypto::jws::SignKey{secret, nullptr}, signing));
}

// Over a real socket, a token holder that names a fresh agent and tenant in every call is
// still limited after the limit; a second token holder has a window of its own, and callers
// without a token share one whatever each names.
TEST(ChannelsLoopback, McpRateWindowsFollowTheBearerNotTheBody) {
  // The key is 32 bytes long, the minimum that the JWA standard sets for HS256. The same value
  // signs the tokens and configures the authenticator, otherwise no token would verify.
  constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
  VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.mcp_allow_absent_origin = true;
  config.enable_a2a = false;
  config.max_workers = 2;
  Velder app(config);
  app.register_handler(HandlerDef{"greet", "says hello",
                                  make_handler([](ValueMap) -> async::Task<HandlerResult> {
                                    co_return HandlerResult(Value::from_str("hello"));
                                  }),
                                  nullptr});
  mcp::McpGovernanceConfig governance;
  // A 60 s window: nothing expires while the test runs.
  governance.tool_policies["greet"] = mcp::McpToolPolicy{.tool_name = "greet", .rate_limit = 3};
  auto gate = std::make_shared<McpGovernanceGate>();
  gate->enforcer = std::make_shared<mcp::McpGovernanceEnforcer>(governance);
  gate->authenticator = std::make_shared<const McpAuthenticator>(
      McpAuthenticator::make(true, std::nullopt, std::string(kSecret), std::nullopt, std::nullopt));
  gate->allow_self_asserted_caller = true;
  install_channels(app, ChannelSettings{gate, nullptr, std::nullopt, std::nullopt});

  Served served(std::move(app));
  auto& runner = served.runner;
  const std::string base = "http://127.0.0.1:" + std::to_string(served.port);
  auto client = *http::HttpClient::build({});
  // Counts across all callers and never resets, so twelve calls name agent-1 to agent-12 and no
  // name comes back.
  int n = 0;
  // The body of one call, naming an agent and a tenant never named before.
  auto call_as = [&](const std::string& authorization) {
    const std::string id = std::to_string(++n);
    http::Request request("POST", *url::Url::parse(base + "/mcp/message"));
    request.headers = {{"content-type", "application/json"}};
    if (!authorization.empty()) request.headers.add("authorization", authorization);
    // The fresh id is placed in all three spots where the body can name a caller: the agent in the
    // parameters, and the agent and the tenant in the metadata.
    request.body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"greet","agent_id":"agent-)" + id +
                   R"(","metadata":{"agent_id":"agent-)" + id + R"(","tenant_id":"tenant-)" + id + R"("}}})";
    auto reply = runner.run(client.send(std::move(request)));
    // The fallback text matches neither the admitted body nor the refusal, so a failed connection
    // fails the test instead of passing unnoticed.
    return reply ? reply->body : std::string("<no reply>");
  };
  const std::string kAdmitted = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"\"hello\"","type":"text"}]}})";
  // The empty subject stands for a caller without a token. Its calls carry no authorization header
  // and are still admitted until the limit is reached.
  for (std::string_view subject : {"alice", "bob", ""}) {
    const std::string token = subject.empty() ? std::string() : hs256_bearer(kSecret, subject);
    // With a limit of 3, calls 0 to 2 pass and the fourth is refused. If the window followed the
    // names in the body, the fourth would pass too, as its names are new. Bob's first three calls
    // pass although alice has used hers up, so the windows are separate.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call_as(token), kAdmitted) << subject << " call " << i;
    const std::string refused = call_as(token);
    EXPECT_NE(refused.find("rate limit exceeded: 3 invocations within 60s window for tool 'greet'"), std::string::npos)
        << subject << ": " << refused;
  }

  EXPECT_TRUE(served.stop());
}

// The real agent-to-agent service mounted on a served application at its card's path.
TEST(ChannelsLoopback, AgentServiceCardAndJsonRpcOverHttp) {
  VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.a2a_allow_absent_origin = true;
  config.enable_mcp = false;
  Velder app(config);
  // Installed before the server starts, so the leak check at the end covers start-up as well as
  // the requests.
  verided::testing::DiagCapture diag;
  auto service = std::make_shared<a2a::AgentService>(a2a::testing::test_card("http://127.0.0.1/agents/a1/rpc"),
                                                     std::make_shared<a2a::InMemoryTaskStore>(),
                                                     std::make_shared<a2a::testing::ScriptedHandler>());
  // Authenticator and policy are set before the service is handed over. The pointer is kept so
  // that the served card can be compared with the service's own.
  service->authenticator = std::make_shared<a2a::testing::BearerAuthenticator>();
  service->policy = a2a::A2AAuthorizationPolicy::AllowAuthenticated;
  install_channels(app, ChannelSettings{nullptr, service, std::nullopt, std::nullopt});

  Served served(std::move(app));
  verided::testing::BeastClient client(served.port);

  auto card = client.get("/.well-known/agent-card.json");
  EXPECT_EQ(card.status, 200);
  EXPECT_EQ(card.header("cache-control"), "public, max-age=300");
  EXPECT_EQ(card.header("content-type"), "application/json");
  // The tag is the quoted SHA-256 of the body, so it changes exactly when the served bytes do.
  EXPECT_EQ(card.header("etag"), "\"" + core::sha256_hex(card.body) + "\"");
  EXPECT_EQ(card.body, core::json::to_text(service->agent_card()));
  EXPECT_TRUE(card.header("last-modified")->ends_with(" GMT"));
  const std::string etag = *card.header("etag");
  struct Conditional {
    std::string if_none_match;
    int status;
  };
  // A wildcard matches, and so does the tag anywhere in a list. The fourth row strips the quotes,
  // turning the 66 characters into 64 bare hex digits, and no longer matches. The weak form does
  // not match either, so comparison here is strict.
  for (const Conditional& c : std::vector<Conditional>{{etag, 304},
                                                       {"*", 304},
                                                       {"\"x\", " + etag, 304},
                                                       {etag.substr(1, etag.size() - 2), 200},
                                                       {"W/" + etag, 200}}) {
    auto answer = client.request("GET", "/.well-known/agent-card.json", "", {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(answer.status, c.status) << c.if_none_match;
    // The validators are sent with a 304 too, so a client can refresh its cached copy without the
    // body.
    EXPECT_EQ(answer.header("etag"), etag);
    EXPECT_TRUE(answer.header("last-modified"));
    EXPECT_EQ(answer.body.empty(), c.status == 304);
  }

  // The token holds a distinctive marker after the name, which the log check at the end searches
  // for.
  const std::vector<std::pair<std::string, std::string>> alice{
      {"content-type", "application/json"}, {"A2A-Version", "1.0"}, {"Authorization", "Bearer alice secret-token"}};
  auto sent = client.request("POST", "/agents/a1/rpc", a2a::testing::rpc_body("SendMessage", Json(core::json::JsonObject{{"message", a2a::testing::text_message("task:t1")}})), alice);
  EXPECT_EQ(sent.status, 200);
  ASSERT_NE(sent.body.find(R"("result":{)"), std::string::npos) << sent.body;
  // Bob is authenticated but asks for a task that is not his. He gets the answer for an unknown
  // task rather than a permission error, which would confirm that the id exists.
  auto foreign = client.request("POST", "/agents/a1/rpc",
                                a2a::testing::rpc_body("GetTask", Json(core::json::JsonObject{{"id", Json("t1")}})),
                                {{"content-type", "application/json"}, {"A2A-Version", "1.0"}, {"Authorization", "Bearer bob"}});
  EXPECT_EQ(foreign.status, 200);
  EXPECT_NE(foreign.body.find(R"("message":"no task with id 't1'")"), std::string::npos) << foreign.body;
  // Protocol failures travel in the body: the HTTP status stays 200 and the JSON-RPC code -32600,
  // Invalid Request, carries the refusal.
  auto refused = client.request("POST", "/agents/a1/rpc", "[]", {{"content-type", "text/plain"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find(R"("code":-32600)"), std::string::npos) << refused.body;
  // Looks at both the field values and the message of each captured event, since a credential
  // could end up in either.
  for (const auto& e : diag.events()) {
    for (const auto& [key, value] : e.fields) EXPECT_EQ(value.find("secret-token"), std::string::npos) << key;
    EXPECT_EQ(e.message.find("secret-token"), std::string::npos);
  }

  EXPECT_TRUE(served.stop());
}

// Approves whatever it is asked, so a refusal in the test below cannot come from a verdict and
// must come from the gate in front of the engine.
class ApproveAll final : public governance::GovernanceEngine {
 public:
  ApproveAll() : GovernanceEngine(nullptr) {}
  Result<governance::Verdict, governance::GovernanceError> verify_action(std::string_view, std::string_view action,
                                                                         const std::map<std::string, double>&,
                                                                         std::optional<double>,
                                                                         std::optional<std::string_view>) override {
    return governance::Verdict{governance::GradientZone::AutoApproved, std::string(action)};
  }
};

// Through the application's own router: the governance gate covers the MCP routes and the
// session layer wraps everything, refusals included.
TEST(ChannelsAssembly, GovernanceCoversMcpInsideTheSessionLayer) {
  VelderConfig config;
  config.mcp_allow_absent_origin = true;
  Velder app(config);
  // The header name given here is where the gate finds the tenant. No host or port is configured
  // because the router is called in process, without a server.
  install_channels(app, ChannelSettings{nullptr, nullptr,
                                        GovernanceSettings{std::make_shared<ApproveAll>(), "X-Tenant-ID", {}},
                                        SessionSettings{SessionConfig{}, std::make_shared<MemorySessionBackend>()}});
  auto router = app.router();
  ASSERT_TRUE(router) << router.error().message();
  auto post = [&](http::Headers headers) {
    Request r = Request::make("POST", "/mcp/message", R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    // Assignment replaces the whole header set, so the content type has to be added after it.
    r.headers = std::move(headers);
    r.headers.add("content-type", "application/json");
    return async::testing::run_task(router->call(std::move(r)));
  };
  // No tenant header is sent, so the gate blocks the request even though the engine would have
  // approved it.
  Response refused = post({});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"blocked","reason":"request blocked by governance policy"})");
  // A cookie on the refusal shows that the session layer sits outside the gate. Were the order
  // reversed, a blocked request would never reach the session layer.
  EXPECT_TRUE(refused.headers.get("set-cookie"));
  Response ok = post({{"X-Tenant-ID", "acme"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");

  // No tenant source at all: the application refuses to build its router.
  Velder bare(config);
  // The same settings without a tenant header name. Installing still goes through, and the
  // configuration error appears when the router is requested.
  install_channels(bare, ChannelSettings{nullptr, nullptr, GovernanceSettings{std::make_shared<ApproveAll>(), std::nullopt, {}},
                                         std::nullopt});
  EXPECT_EQ(bare.router().error().kind(), VelderError::Kind::Config);
}

}  // namespace
}  // namespace verided::velder::channels
