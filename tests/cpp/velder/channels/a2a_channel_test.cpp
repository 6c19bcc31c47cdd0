/*
 * Checks how a service's agent card becomes HTTP routes, from the path derivation up to a full
 * application. The path of the JSON-RPC interface in the card decides where the RPC route goes, so
 * a card that yields no usable path fails before anything can be mounted. The stub service
 * reflects what the route handed it, which lets a response body show the request metadata and body
 * as received. The last test goes through install_channels instead, where clashes with the
 * application's own routes surface as an error from router().
 */
#include "velder/channels/a2a_channel.hpp"
#include "velder/channels/install_channels.hpp"

#include <gtest/gtest.h>

#include "a2a/agent_service.hpp"
#include "channel_test_support.hpp"
#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "support/event_capture.hpp"
#include "velder/application/velder.hpp"

namespace verided::velder::channels {
namespace {

using core::json::Json;
using core::json::JsonObject;
using velder::testing::call;
using velder::testing::request_with;

// With no URL the key is left out altogether, so the card entry has a missing url rather than a
// null one.
Json interface_of(std::string binding, std::optional<std::string> url) {
  JsonObject o{{"protocolBinding", Json(std::move(binding))}};
  if (url) o.insert("url", Json(*url));
  return Json(std::move(o));
}

// A service with a fixed card that echoes the protocol headers it was handed.
class EchoService final : public a2a::A2AService {
 public:
  // The interfaces go into the card unchecked, so a test can plant malformed entries such as a
  // bare number.
  explicit EchoService(Json::Array interfaces)
      : card_(JsonObject{{"name", Json("echo")}, {"supportedInterfaces", Json(std::move(interfaces))}}) {}
  Json agent_card() const override { return card_; }
  // The reply id is fixed at 1 whatever the body holds, so even a body of {} with no id gets a
  // well-formed answer. A missing version header shows up as null.
  async::Task<mcp::JsonRpcResponse> handle_jsonrpc(a2a::A2aRequestMeta meta, std::string body) const override {
    co_return mcp::JsonRpcResponse::success(
        mcp::JsonRpcId(std::int64_t(1)),
        Json(JsonObject{{"body", Json(body)}, {"version", meta.a2a_version ? Json(*meta.a2a_version) : Json()}}));
  }

 private:
  Json card_;
};

// Reads the error without checking for one, so it may be given only cards whose path derivation
// fails.
std::string path_error(Json::Array interfaces) {
  return a2a_rpc_path(EchoService(std::move(interfaces))).error().detail();
}

TEST(A2aRpcPath, FromTheCard) {
  // Scheme and host are dropped and the path alone remains. The binding name matches in either
  // letter case, as this row and the next show.
  EXPECT_EQ(*a2a_rpc_path(EchoService({interface_of("JSONRPC", "https://agent.example/a2a/rpc")})), "/a2a/rpc");
  // The number and the grpc entry are passed over, and the third entry supplies /rpc.
  EXPECT_EQ(*a2a_rpc_path(EchoService({Json(1), interface_of("grpc", "https://x/grpc"),
                                       interface_of("jsonrpc", "https://x/rpc")})),
            "/rpc");
  const std::string none = "A2A service card advertises no JSONRPC interface, so there is no path to mount its RPC "
                           "endpoint at";
  // The first JSON-RPC entry decides. Its missing URL is not made up for by the usable one behind
  // it, so the result is this error and not /rpc.
  EXPECT_EQ(path_error({interface_of("jsonrpc", std::nullopt), interface_of("jsonrpc", "https://x/rpc")}), none);
  EXPECT_EQ(path_error({interface_of("grpc", "https://x/rpc")}), none);
  // A URL with no path at all counts as the site root, the same as one ending in a slash.
  EXPECT_EQ(path_error({interface_of("jsonrpc", "https://x")}),
            "A2A service card advertises interface URL 'https://x', whose path is the site root; mounting the RPC "
            "endpoint there would collide with the application's own root route");
  // Just the prefix is compared, because the text after the colon describes the parse failure in
  // detail.
  EXPECT_TRUE(path_error({interface_of("jsonrpc", "rpc")}).starts_with(
      "A2A service card advertises an unparseable interface URL: "));
}

TEST(A2aChannel, CardAndRpcRoutes) {
  auto service = std::make_shared<EchoService>(Json::Array{interface_of("jsonrpc", "https://x/a2a/rpc")});
  Router router = *build_a2a_router(service, McpHttpConfig::make({}, {}, true));
  Response card = call(router, request_with("GET", "/.well-known/agent-card.json"));
  EXPECT_EQ(card.status, 200);
  // Parsing first compares content, while the etag below pins the exact bytes served.
  EXPECT_EQ(Json(*core::json::parse(card.body)), service->agent_card());
  const std::string etag(*card.headers.get("etag"));
  EXPECT_EQ(etag, "\"" + core::sha256_hex(card.body) + "\"");
  Response again = call(router, request_with("GET", "/.well-known/agent-card.json", {{"if-none-match", etag}}));
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(call(router, request_with("GET", "/.well-known/agent-card.json", {{"if-none-match", "\"other\""}})).status,
            200);

  // The header value and the raw body both come back in the result, which proves that the route
  // passes them to the service unchanged.
  Response rpc = call(router, request_with("POST", "/a2a/rpc", {{"A2A-Version", "1.0"}}, "{}"));
  EXPECT_EQ(rpc.status, 200);
  EXPECT_EQ(rpc.body, R"({"jsonrpc":"2.0","id":1,"result":{"body":"{}","version":"1.0"}})");
  // The origin check guards the card as well as the RPC route. The same GET without an Origin
  // header was answered 200 above.
  Response foreign = call(router, request_with("GET", "/.well-known/agent-card.json", {{"origin", "https://a"}}));
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "origin not allowed");
}

TEST(A2aChannel, RequestMeta) {
  // A lone 0x80 byte is neither ASCII nor valid UTF-8, so the authorization value is reported as
  // absent instead of being passed on damaged.
  auto meta = a2a_request_meta(Headers{{"a2a-version", "1.0"}, {"Authorization", "Bearer \x80"}});
  EXPECT_EQ(meta.a2a_version, "1.0");
  EXPECT_FALSE(meta.a2a_extensions);
  EXPECT_FALSE(meta.authorization);
}

TEST(A2aMount, AssemblyDecisions) {
  VelderConfig config;
  // Must exist before the mount calls, or the warning checked below would be missed.
  verided::testing::DiagCapture diag;
  // The outer dereference opens the Result and the check is on the optional inside: no service is
  // a success with nothing to mount, not an error.
  EXPECT_FALSE(*mount_a2a(config, nullptr));
  auto service = std::make_shared<EchoService>(Json::Array{interface_of("jsonrpc", "https://x/rpc")});
  EXPECT_FALSE(*mount_a2a(config, service));
  auto warned = diag.with_message(
      "A2A is ENABLED with a service installed, but its Origin policy admits nobody, so its routes are NOT MOUNTED: "
      "/.well-known/agent-card.json does not exist on this router. Pass VelderConfig(a2a_allow_absent_origin=True) "
      "for agent-to-agent callers (which send no Origin header), and/or VelderConfig(a2a_allowed_origins=[...]) for "
      "browser callers; or VelderConfig(enable_a2a=False) if the channel is not wanted.");
  // One warning over both calls so far: the call without a service did not add a second.
  ASSERT_EQ(warned.size(), 1u);
  // This is the one setting that differs between the declined mount above and the successful one
  // below.
  config.a2a_allow_absent_origin = true;
  auto mounted = mount_a2a(config, service);
  ASSERT_TRUE(mounted && *mounted);
  EXPECT_TRUE((*mounted)->has_route("/rpc"));
  // Once the origin policy admits someone, a card without interfaces is a configuration error and
  // not a quiet skip.
  auto broken = std::make_shared<EchoService>(Json::Array{});
  EXPECT_EQ(mount_a2a(config, broken).error().kind(), VelderError::Kind::Config);
}

// The open service is mounted with one warning; the rows of the A2A claims and the start-up
// refusals come from the server's own assembly.
class NoReplies final : public a2a::A2AHandler {
 public:
  async::Task<Result<a2a::A2AHandlerReply, a2a::A2AError>> handle_as(a2a::A2ARequestContext, a2a::A2AMessage,
                                                                     a2a::A2AEventSink,
                                                                     std::optional<a2a::A2APrincipal>) const override {
    // The test below builds routers and sends no requests, so this reply is just there to satisfy
    // the interface.
    co_return unexpected(a2a::A2AError::from_code(a2a::A2AErrorCode::InternalError));
  }
  std::vector<std::string> output_modes() const override { return {}; }
};

// No authenticator is set here, which is what the anonymous-access warning expected below depends
// on.
std::shared_ptr<a2a::AgentService> agent_at(std::string url) {
  return std::make_shared<a2a::AgentService>(a2a::A2ACardConfig{"n", "d", "1", {}, {}, {}, std::move(url)},
                                             std::make_shared<a2a::InMemoryTaskStore>(), std::make_shared<NoReplies>());
}

std::shared_ptr<const VelderHandler> plain_handler() {
  return make_handler([](ValueMap) -> async::Task<HandlerResult> { co_return HandlerResult(Value::from_str("x")); });
}

TEST(A2aMount, ClaimRowsAndStartUpRefusals) {
  VelderConfig config;
  config.a2a_allow_absent_origin = true;
  struct Case {
    std::string url;
    std::optional<std::string> user_route;  // GET
    std::string error;                      // empty: the router builds
  };
  // The third row has a user route at /health and none at the root, yet is still refused: the root
  // path is rejected for itself, not because of an actual clash. The fourth clashes with the card
  // route that the channel claims.
  const std::vector<Case> cases{
      {"https://x/a2a/rpc", std::nullopt, ""},
      {"https://x/", std::nullopt,
       "A2A service card advertises interface URL 'https://x/', whose path is the site root; mounting the RPC endpoint "
       "there would collide with the application's own root route"},
      {"https://x", "/health", "A2A service card advertises interface URL 'https://x', whose path is the site root"},
      {"https://x/a2a/rpc", "/.well-known/agent-card.json", "endpoint 'GET /.well-known/agent-card.json' is registered more than once"},
  };
  for (const Case& c : cases) {
    Velder app(config);
    verided::testing::DiagCapture diag;
    if (c.user_route) {
      app.register_endpoint(EndpointDef{*c.user_route, {Method::Get}, plain_handler(), nullptr});
    }
    // Nothing is checked at this point, because a bad card or a duplicate route is reported when
    // router() assembles the application.
    install_channels(app, ChannelSettings{nullptr, agent_at(c.url), std::nullopt, std::nullopt});
    auto router = app.router();
    if (c.error.empty()) {
      ASSERT_TRUE(router) << router.error().message();
      EXPECT_TRUE(router->has_route("/a2a/rpc"));
      EXPECT_EQ(diag.with_message("A2A service has no authenticator: every caller runs every served method "
                                  "anonymously and all callers share its tasks. Keep no private data behind an "
                                  "unauthenticated A2A service.")
                    .size(),
                1u);
    } else {
      ASSERT_FALSE(router) << c.url;
      EXPECT_NE(router.error().message().find(c.error), std::string::npos) << router.error().message();
    }
  }
  // With the channel disabled its paths are not claimed, so the user endpoint that failed in the
  // fourth row is now accepted.
  VelderConfig off = config;
  off.enable_a2a = false;
  Velder app(off);
  app.register_endpoint(EndpointDef{"/.well-known/agent-card.json", {Method::Get}, plain_handler(), nullptr});
  install_channels(app, ChannelSettings{nullptr, agent_at("https://x/a2a/rpc"), std::nullopt, std::nullopt});
  auto accepted = app.router();
  EXPECT_TRUE(accepted) << accepted.error().message();
}

}  // namespace
}  // namespace verided::velder::channels
