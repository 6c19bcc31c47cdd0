/*
 * Drives the MCP HTTP channel from the outside by posting JSON-RPC bodies and comparing the exact
 * status, body or error that comes back. The Channel fixture gathers handlers and an optional
 * governance gate, then builds a fresh router for each request, so a change made between two calls
 * applies from the next one. Handlers and the recording enforcer write what they receive into
 * shared state, which lets a test tell a refusal before the handler from a failure inside it. The
 * argument limits, the worker permits and the mounting step are tested by calling the channel's
 * functions directly.
 */
#include "velder/channels/mcp_channel.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "crypto/jws.hpp"
#include "channel_test_support.hpp"
#include "core/json/reader.hpp"
#include "support/event_capture.hpp"

namespace verided::velder::channels {
namespace {

using core::json::Json;
using core::json::JsonObject;
using velder::testing::call;
using velder::testing::request_with;

// Shared by bearer(), which signs with it, and with_gate(), which gives it to the authenticator.
// The two must agree or the tokens built here no longer verify.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// An enforcer that records each context and answers the level the test sets.
class RecordingEnforcer final : public mcp::McpGovernanceEnforcer {
 public:
  bool tenant_isolation() const override { return isolation; }
  // The context is stored before the level is returned, so a call answered with "held" is recorded
  // too. The reason goes out with every level, but the tests see its text only in the "held"
  // refusal.
  mcp::GovernanceDecision check_tool_call(const mcp::McpActionContext& context) override {
    std::lock_guard lock(mu);
    seen.push_back(context);
    return {.level = level, .reason = "over budget"};
  }
  std::mutex mu;
  bool isolation = false;
  // The default lets calls run. GovernanceLadder switches it to "held", which refuses the call,
  // and to "flagged", which still lets it run.
  std::string level = "auto_approved";
  std::vector<mcp::McpActionContext> seen;
};

std::string bearer(JsonObject claims) {
  // A token without its own expiry gets 4,000,000,000 seconds after the epoch, which falls in
  // 2096, so the tests do not depend on the current date. An `exp` passed by the caller is kept.
  if (!claims.contains("exp")) claims.insert("exp", Json(std::int64_t(4'000'000'000)));
  const std::string signing =
      crypto::jws::base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + crypto::jws::base64url(Json(claims).dump());
  // The signature covers the encoded header and payload joined by a dot, so the text sent must be
  // the same `signing` string that was signed. Dumping the claims a second time would risk a
  // mismatch.
  return "Bearer " + signing + "." +
         crypto::jws::base64url(*crypto::jws::sign(crypto::jws::Alg::HS256, crypto::jws::SignKey{kSecret, nullptr}, signing));
}

struct Channel {
  std::shared_ptr<HandlerRegistry> registry = std::make_shared<HandlerRegistry>();
  // Names of the handlers that ran, in order. Its length is how tests prove that a refused request
  // never reached a handler.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  // Overwritten by each handler run. A refused call leaves the inputs of the previous one in
  // place, so check `calls` as well before reading anything into it.
  std::shared_ptr<ValueMap> last_inputs = std::make_shared<ValueMap>();
  // Created once and put into each gate that with_gate() builds, so `seen`, `level` and
  // `isolation` carry over when a test replaces the gate.
  std::shared_ptr<RecordingEnforcer> enforcer = std::make_shared<RecordingEnforcer>();
  // Null until with_gate() runs, which leaves the router without permission or governance checks.
  std::shared_ptr<McpGovernanceGate> gate;
  std::size_t fanout = 1024;

  // A handler that records its inputs and answers `answer`.
  void add(std::string name, std::optional<std::string> description = std::nullopt,
           std::vector<HandlerParam> params = {}, std::shared_ptr<const AuthGuard> guard = nullptr,
           std::function<HandlerResult(const ValueMap&)> answer = nullptr) {
    // Local copies of the pointers let the lambda share ownership of the records instead of
    // capturing `this`, so a handler does not depend on the fixture's address or lifetime.
    auto calls_ = calls;
    auto inputs_ = last_inputs;
    // `name` is copied into the closure here, before it is moved into the HandlerDef below. The
    // coroutine reads its captures through the closure object, which must therefore stay alive
    // until the task has finished.
    auto fn = [calls_, inputs_, name, answer](ValueMap in) -> async::Task<HandlerResult> {
      // Recorded ahead of `answer`, so a handler that returns an error still counts as having run.
      calls_->push_back(name);
      *inputs_ = in;
      if (answer) co_return answer(in);
      // The default answer inserts "b" before "a" on purpose for comparison:
      // ParamsArgumentsAndResult expects {"a":2,"b":1}, which shows that the keys are sorted on
      // output.
      co_return HandlerResult(Value(ValueMap::from_entries({{SharedText("b"), Value(std::int64_t(1))},
                                                            {SharedText("a"), Value(std::int64_t(2))}})));
    };
    // Registration order matters, because tools/list reports tools in that order: "zeta" comes
    // before "alpha" in SchemasGuardsAndPermissions.
    registry->push(std::make_shared<const HandlerDef>(
        HandlerDef{std::move(name), std::move(description), make_handler(fn, std::move(params)), std::move(guard)}));
  }

  // Builds a whole new gate, so neither flag survives from an earlier call. State on the shared
  // enforcer does survive.
  void with_gate(bool permissions, bool self_asserted) {
    gate = std::make_shared<McpGovernanceGate>();
    gate->enforcer = enforcer;
    gate->authenticator = std::make_shared<const McpAuthenticator>(
        McpAuthenticator::make(true, std::nullopt, std::string(kSecret), std::nullopt, std::nullopt));
    if (permissions) {
      auto pm = std::make_shared<mcp::PermissionManager>();
      // The permission comes first and the tool second. A token whose `permissions` claim holds
      // "tools:greet" may then use the tool "greet"; without a manager this check is absent.
      pm->register_tool("tools:greet", "greet");
      gate->permission_manager = pm;
    }
    gate->allow_self_asserted_caller = self_asserted;
  }

  // Assembled from the current members on each request, which is why setting `fanout` or replacing
  // `gate` works in the middle of a test. State that must last between requests, such as the rate
  // windows, has to live in objects the gate holds. The final null means no worker semaphore.
  Router router() const {
    return *mcp_channel::mcp_router(registry, McpHttpConfig::make({}, {}, true, fanout), gate, nullptr);
  }

  Response post(const std::string& body, std::vector<http::Header> headers = {},
                std::shared_ptr<const auth::JwtClaims> claims = nullptr) const {
    headers.push_back({"content-type", "application/json"});
    Request r = request_with("POST", "/mcp/message", std::move(headers), body);
    // These claims are a separate identity from the bearer token in the headers. Handler guards
    // look at the claims, while the gate looks at the token, so a test that needs both checks to
    // pass must supply both.
    r.extensions.claims = std::move(claims);
    return call(router(), std::move(r));
  }

  // JSON-RPC errors also arrive with status 200, so callers must look for `error` or `result` in
  // the body. Tests of other statuses go around this helper.
  Json rpc(const std::string& body, std::vector<http::Header> headers = {},
           std::shared_ptr<const auth::JwtClaims> claims = nullptr) const {
    Response r = post(body, std::move(headers), std::move(claims));
    EXPECT_EQ(r.status, 200) << r.body;
    return *core::json::parse(r.body);
  }

  // `params` is sent as given, so a test can place `metadata`, `cost_estimate` or `agent_id`
  // beside `name` and `arguments`.
  Json tool_call(JsonObject params, std::vector<http::Header> headers = {},
                 std::shared_ptr<const auth::JwtClaims> claims = nullptr) const {
    JsonObject req{{"jsonrpc", Json("2.0")}, {"id", Json(9)}, {"method", Json("tools/call")}, {"params", Json(params)}};
    return rpc(Json(req).dump(), std::move(headers), std::move(claims));
  }
};

// Requires a response that carries `error`, since both lookups are followed directly. The same
// holds for error_code().
std::string error_message(const Json& response) { return response.find("error")->find("message")->as_string(); }
std::int64_t error_code(const Json& response) { return response.find("error")->find("code")->as_int(); }

TEST(McpMessage, BodyReading) {
  Channel c;
  const Router router = c.router();
  // Channel::post() adds a JSON content type itself, so this test needs its own sender to vary the
  // type.
  auto post = [&](std::string body, std::string type) {
    return call(router, request_with("POST", "/mcp/message", {{"content-type", type}}, std::move(body))).status;
  };
  // The body is valid here, so 415 comes from the content type alone. The next cases separate text
  // that is not JSON (400) from JSON of the wrong shape (422), such as an unknown member.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "text/plain"), 415);
  EXPECT_EQ(post("{not json", "application/json"), 400);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":1})", "application/json"), 422);
  // Covers two rules at once: a `+json` type with a charset parameter is accepted, since the
  // answer is not 415, and a fractional id is refused.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "application/vnd.api+json; charset=utf-8"), 422);
}

TEST(McpMessage, Dispatch) {
  Channel c;
  EXPECT_EQ(c.post(R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})").body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // A message without an id is still answered, with a null id, and an unknown method is an error
  // rather than silence.
  EXPECT_EQ(c.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").body,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: notifications/initialized"}})");
  // Method names are matched by case, so "Initialize" is not "initialize".
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":"a","method":"Initialize"})")), "method not found: Initialize");
  // Whatever the outcome for the "1.0" version, the string id must come back unchanged.
  EXPECT_EQ(c.rpc(R"({"jsonrpc":"1.0","id":"a","method":"ping"})").find("id")->as_string(), "a");
  EXPECT_EQ(c.post(R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})").body,
            R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[]}})");
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"greet"}})")),
            "prompt not found: greet");
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":3}})")),
            "prompts/get requires a string `name` param");
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"file:///a.txt"}})")),
            "resource not found: file:///a.txt");
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"https://u:p@h/x?k=v"}})")),
            "resource not found: https://h/x?[redacted]");
  EXPECT_EQ(error_message(c.rpc(R"({"jsonrpc":"2.0","id":2,"method":"resources/read"})")),
            "resources/read requires a string `uri` param");
}

TEST(McpMessage, InitializeNegotiation) {
  Channel c;
  // `params` is spliced in straight after the method, so it must be empty or begin with a comma.
  // The capture is local to the lambda, so each warning count covers one request.
  auto init = [&](std::string params) {
    verided::testing::DiagCapture diag;
    Json r = c.rpc(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + params + "}");
    return std::pair{r.find("result")->find("protocolVersion")->as_string(),
                     diag.with_message("client requested an unsupported MCP protocolVersion; answering with a "
                                       "supported one, as the protocol prescribes -- the client SHOULD disconnect if "
                                       "it cannot accept the offer")
                         .size()};
  };
  // A supported version is echoed back without a warning. An unsupported string gets "2025-11-25"
  // and exactly one warning.
  EXPECT_EQ(init(R"(,"params":{"protocolVersion":"2025-03-26"})"), (std::pair{std::string("2025-03-26"), std::size_t(0)}));
  EXPECT_EQ(init(R"(,"params":{"protocolVersion":"1999-01-01"})"), (std::pair{std::string("2025-11-25"), std::size_t(1)}));
  // The trailing space makes this an unsupported version, so the comparison is exact and nothing
  // is trimmed.
  EXPECT_EQ(init(R"(,"params":{"protocolVersion":"2025-11-25 "})"), (std::pair{std::string("2025-11-25"), std::size_t(1)}));
  // A version that is not a string is treated like a missing one: the default is offered and no
  // warning is logged.
  EXPECT_EQ(init(R"(,"params":{"protocolVersion":5})"), (std::pair{std::string("2025-11-25"), std::size_t(0)}));
  EXPECT_EQ(init(""), (std::pair{std::string("2025-11-25"), std::size_t(0)}));
  EXPECT_EQ(c.post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").body,
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2025-11-25",)"
            R"("serverInfo":{"name":"verided-velder","version":"4.47.2"}}})");
}

// A token that does not verify must not fail the whole request: rpc() expects status 200, and ping
// still returns a result.
TEST(McpMessage, WrongTokenStillAnswersPing) {
  Channel c;
  c.with_gate(true, false);
  Json r = c.rpc(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"authorization", "Bearer nonsense"}});
  EXPECT_TRUE(r.find("result"));
}

TEST(McpToolList, SchemasGuardsAndPermissions) {
  Channel c;
  // "x" has no default and is required. "y" is optional, so it is left out of `required` and its
  // schema shows the inner type, plain "string".
  c.add("zeta", "last letter",
        {{"x", ParamType::of(ParamType::Kind::Integer), true, std::nullopt, "the x"},
         {"y", ParamType::optional(ParamType::of(ParamType::Kind::String)), false, std::nullopt, std::nullopt}});
  // An empty description is dropped from the listing, just like an absent one.
  c.add("alpha", "");
  c.add("greet", std::nullopt, {}, std::make_shared<const AuthGuard>(AuthGuard::require_auth()));
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // No claims are sent, so the guarded "greet" is hidden and two of the three tools appear. The
  // raw comparison also fixes the key order and the empty `properties` and `required` members.
  EXPECT_EQ(c.post(list).body,
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
            R"({"description":"last letter","inputSchema":{"properties":{"x":{"description":"the x","type":"integer"},)"
            R"("y":{"type":"string"}},"required":["x"],"type":"object"},"name":"zeta"},)"
            R"({"inputSchema":{"properties":{},"required":[],"type":"object"},"name":"alpha"}]}})");
  auto claims = std::make_shared<const auth::JwtClaims>(auth::JwtClaims::make("alice"));
  EXPECT_EQ(c.rpc(list, {}, claims).find("result")->find("tools")->as_array().size(), 3u);

  c.with_gate(false, false);  // a gate without a manager lists every unguarded handler
  EXPECT_EQ(c.rpc(list).find("result")->find("tools")->as_array().size(), 2u);
  c.with_gate(true, true);  // a manager and no verified caller: nothing, self-assertion or not
  EXPECT_EQ(c.rpc(list, {}, claims).find("result")->find("tools")->as_array().size(), 0u);
  // Both identities are needed for one entry: the token's permission satisfies the manager, and
  // the claims satisfy the guard on "greet". "zeta" and "alpha" drop out because the token grants
  // nothing for them.
  Json granted = c.rpc(list, {{"authorization", bearer({{"sub", Json("bob")},
                                                         {"permissions", Json(Json::Array{Json("tools:greet")})}})}},
                       claims);
  ASSERT_EQ(granted.find("result")->find("tools")->as_array().size(), 1u);
  EXPECT_EQ(granted.find("result")->find("tools")->as_array()[0].find("name")->as_string(), "greet");
}

TEST(McpToolCall, ParamsArgumentsAndResult) {
  Channel c;
  c.add("greet");
  // Null params, an array and a non-string name all lead to the same error, so clients see one
  // message for a missing tool name.
  for (std::string_view params : {R"(null)", R"([1])", R"({"name":3})"}) {
    Json r = c.rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + std::string(params) + "}");
    EXPECT_EQ(error_message(r), "missing 'name' parameter in tools/call") << params;
    EXPECT_EQ(error_code(r), -32602);
  }
  Json ok = c.tool_call({{"name", Json("greet")}});
  // The handler's value is dumped as JSON and carried as a string inside a text item, hence the
  // escaped quotes.
  EXPECT_EQ(ok.find("result")->dump(), R"({"content":[{"text":"{\"a\":2,\"b\":1}","type":"text"}]})");
  EXPECT_TRUE(c.last_inputs->empty());
  // Null arguments count as absent and give an empty input map, whereas the string below is
  // refused.
  c.tool_call({{"name", Json("greet")}, {"arguments", Json(nullptr)}});
  EXPECT_TRUE(c.last_inputs->empty());
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}, {"arguments", Json("text")}})), "Request rejected");
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("nope")}})), "tool not found: nope");
  // An argument named "__tenant__" is refused as invalid params before the handler runs, so a
  // request body cannot pass that name on.
  Json reserved = c.tool_call({{"name", Json("greet")}, {"arguments", Json(JsonObject{{"__tenant__", Json(1)}})}});
  EXPECT_EQ(error_code(reserved), -32602);
  EXPECT_EQ(c.calls->size(), 2u);  // only the two admitted calls ran

  // The kind of number has to survive conversion: -1 stays an integer, and 1.0 stays a float
  // although its value is whole.
  Json kinds(JsonObject{{"m", Json(-1)}, {"f", Json(1.0)}});
  c.tool_call({{"name", Json("greet")}, {"arguments", kinds}});
  EXPECT_TRUE(c.last_inputs->find("m")->is_integer());
  EXPECT_TRUE(c.last_inputs->find("f")->is_float());
  // An integer past 64 bits is refused as invalid params, never handed on rounded.
  Json big(JsonObject{{"n", Json(std::uint64_t(1) << 63)}});
  // 1 << 63 is 9223372036854775808. It fits an unsigned 64-bit integer but is one more than the
  // signed maximum.
  EXPECT_EQ(error_code(c.tool_call({{"name", Json("greet")}, {"arguments", big}})), -32602);
  EXPECT_EQ(c.calls->size(), 3u);
}

TEST(McpToolCall, ArgumentsTheSchemaRefusesAreInvalidParamsBeforeTheCall) {
  Channel c;
  // "z" is flagged required but has the default 5, which is the combination the schema and the
  // call below must handle alike.
  c.add("sum", std::nullopt,
        {{"x", ParamType::of(ParamType::Kind::Integer), true, std::nullopt, std::nullopt},
         {"z", ParamType::of(ParamType::Kind::Integer), true, Value(std::int64_t(5)), std::nullopt}});
  const Json listed = c.rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // A parameter with a default may be left out, so it is not required.
  const Json& tool = listed.find("result")->find("tools")->as_array()[0];
  EXPECT_EQ(tool.find("inputSchema")->find("required")->dump(), R"(["x"])");
  struct Case {
    Json arguments;
    std::string message;
  };
  // The cases cover a missing argument and two wrong types. Nothing is coerced: the string "1" is
  // not an integer, and neither is true.
  for (const Case& bad : std::vector<Case>{
           {Json(JsonObject{}), R"(invalid arguments for tool sum: missing required argument "x")"},
           {Json(JsonObject{{"x", Json("1")}}),
            R"(invalid arguments for tool sum: argument "x" must be integer, not string)"},
           {Json(JsonObject{{"x", Json(1)}, {"z", Json(true)}}),
            R"(invalid arguments for tool sum: argument "z" must be integer, not boolean)"}}) {
    Json r = c.tool_call({{"name", Json("sum")}, {"arguments", bad.arguments}});
    EXPECT_EQ(error_code(r), -32602) << bad.message;
    EXPECT_EQ(error_message(r), bad.message);
  }
  EXPECT_TRUE(c.calls->empty());
  EXPECT_TRUE(c.tool_call({{"name", Json("sum")}, {"arguments", Json(JsonObject{{"x", Json(1)}})}}).find("result"));
  // The default is filled in before the handler runs, so it receives z = 5 although the caller
  // sent only x.
  EXPECT_EQ(c.last_inputs->find("z")->as_integer(), 5);
  // The lists have a single page, so a cursor cannot have come from this server and is refused
  // instead of ignored.
  for (std::string method : {"tools/list", "resources/list", "prompts/list"}) {
    Json r = c.rpc(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{"cursor":"c1"}})");
    EXPECT_EQ(error_code(r), -32602) << method;
    EXPECT_EQ(error_message(r),
              method + ": invalid cursor: this server lists every entry on one page and issued no cursor");
  }
}

TEST(McpToolCall, ArgumentLimits) {
  Json nested = Json(1);
  // With the arguments object at depth 0, the 254 arrays take depths 1 to 254 and the number sits
  // at 255. One more array below pushes the number to 256, where the walk is refused.
  for (int i = 0; i < 254; ++i) nested = Json(Json::Array{nested});
  EXPECT_TRUE(mcp_channel::arguments_to_value_map(Json(JsonObject{{"a", nested}})));  // innermost at depth 255
  auto deep = mcp_channel::arguments_to_value_map(Json(JsonObject{{"a", Json(Json::Array{nested})}}));
  EXPECT_EQ(deep.error(), VelderError::depth_exceeded("SSE MCP tools/call arguments", 256));
  // The width limit is inclusive: 1024 elements pass and 1025 fail. The capture starts after this
  // call, so the single warning expected belongs to the rejected array.
  EXPECT_TRUE(mcp_channel::arguments_to_value_map(Json(JsonObject{{"a", Json(Json::Array(1024, Json(1)))}})));
  verided::testing::DiagCapture diag;
  EXPECT_EQ(mcp_channel::arguments_to_value_map(Json(JsonObject{{"a", Json(Json::Array(1025, Json(1)))}})).error().kind(),
            VelderError::Kind::FanoutExceeded);
  auto w = diag.with_message("verided-velder walker rejected fanout-exceeded array payload");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(*w[0].field("observed"), "1025");
}

TEST(McpToolCall, ResultConversion) {
  Channel c;
  // Lowers the limit so that tiny results reach it: two elements are exactly at the limit and
  // three are over it.
  c.fanout = 2;
  c.add("two", std::nullopt, {}, nullptr, [](const ValueMap&) {
    return HandlerResult(Value(Array{Value(std::int64_t(1)), Value(std::int64_t(2))}));
  });
  c.add("three", std::nullopt, {}, nullptr, [](const ValueMap&) {
    return HandlerResult(Value(Array{Value(std::int64_t(1)), Value(std::int64_t(2)), Value(std::int64_t(3))}));
  });
  c.add("odd", std::nullopt, {}, nullptr, [](const ValueMap&) {
    return HandlerResult(Value(Array{Value(core::SharedBytes(std::string_view("hi")))}));
  });
  c.add("nan", std::nullopt, {}, nullptr, [](const ValueMap&) {
    return HandlerResult(Value(Array{Value(std::numeric_limits<double>::quiet_NaN())}));
  });
  c.add("fails", std::nullopt, {}, nullptr,
        [](const ValueMap&) { return HandlerResult(std::unexpected(VelderError::execution("db password leaked"))); });
  EXPECT_TRUE(c.tool_call({{"name", Json("two")}}).find("result"));
  // A result that is too wide is reported with the invalid-params code, unlike the bytes and NaN
  // cases below, which are internal errors.
  Json three = c.tool_call({{"name", Json("three")}});
  EXPECT_EQ(error_code(three), -32602);
  EXPECT_EQ(error_message(three),
            VelderError::fanout_exceeded("SSE MCP tools/call response", 2, VelderError::FanoutKind::Array).message());
  // Bytes (base64 text that would read back as a str) and a number JSON cannot carry (null)
  // are the handler's fault: an internal error that names the field.
  Json odd = c.tool_call({{"name", Json("odd")}});
  EXPECT_EQ(error_code(odd), -32603);
  EXPECT_NE(error_message(odd).find("field '[0]' holds bytes"), std::string::npos) << error_message(odd);
  Json nan = c.tool_call({{"name", Json("nan")}});
  EXPECT_EQ(error_code(nan), -32603);
  EXPECT_NE(error_message(nan).find("field '[0]' is NaN or an infinity"), std::string::npos) << error_message(nan);
  // The text of a handler's own error must stay out of the response, so the test looks for a word
  // from it and expects none.
  Json failed = c.tool_call({{"name", Json("fails")}});
  EXPECT_EQ(error_code(failed), -32603);
  EXPECT_EQ(failed.find("error")->find("message")->as_string().find("password"), std::string::npos);
}

TEST(McpToolCall, Guards) {
  Channel c;
  c.add("admin_only", std::nullopt, {}, std::make_shared<const AuthGuard>(AuthGuard::require_role("admin")));
  // An empty role list admits nobody. The last check confirms that even the "admin" claims are
  // turned away.
  c.add("nobody", std::nullopt, {}, std::make_shared<const AuthGuard>(AuthGuard::require_any_role({})));
  verided::testing::DiagCapture diag;
  // A guard refusal looks the same as an unknown tool, so the caller does not learn that the tool
  // exists. The log tells the cases apart: no claims gives the unauthenticated message, while
  // claims with the wrong role give the forbidden one.
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("admin_only")}})), "tool not found: admin_only");
  EXPECT_EQ(diag.with_message("mcp.sse.guard.unauthenticated_denied (reported as tool-not-found)").size(), 1u);
  auto user = std::make_shared<const auth::JwtClaims>(auth::JwtClaims::make("u").with_role("user"));
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("admin_only")}}, {}, user)), "tool not found: admin_only");
  EXPECT_EQ(diag.with_message("mcp.sse.guard.forbidden_denied (reported as tool-not-found)").size(), 1u);
  auto admin = std::make_shared<const auth::JwtClaims>(auth::JwtClaims::make("a").with_role("admin"));
  EXPECT_TRUE(c.tool_call({{"name", Json("admin_only")}}, {}, admin).find("result"));
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("nobody")}}, {}, admin)), "tool not found: nobody");
}

TEST(McpToolCall, GovernanceLadder) {
  Channel c;
  c.add("greet");
  c.with_gate(true, true);
  // The `clearance` claim reappears in the recorded context as `caller_clearance`, next to
  // `tenant_id`.
  const std::string kBob = bearer({{"sub", Json("bob")}, {"permissions", Json(Json::Array{Json("tools:greet")})},
                                   {"tenant_id", Json("acme")}, {"clearance", Json("secret")}});
  // Self-assertion is enabled here, yet a call without a token fails, because the permission
  // manager accepts only a verified caller.
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}})),
            "permission denied: authenticated caller identity required");
  // This caller is verified but holds no permissions, so the refusal reports a scope count of 0.
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}}, {{"authorization", bearer({{"sub", Json("eve")}})}})),
            "permission denied: permission denied for tool 'greet' (scope_count=0)");

  // Verified: the tenant and clearance come from the token, never from the body.
  Json ok = c.tool_call({{"name", Json("greet")},
                         {"metadata", Json(JsonObject{{"tenant_id", Json("evil")}, {"caller_clearance", Json("top")}})},
                         {"cost_estimate", Json(3)}},
                        {{"authorization", kBob}});
  ASSERT_TRUE(ok.find("result")) << ok.dump();
  // A reference into the enforcer's vector. A later recorded call may reallocate it, so read this
  // before making another tool_call.
  const mcp::McpActionContext& seen = c.enforcer->seen.back();
  EXPECT_EQ(seen.agent_id, "bob");
  EXPECT_EQ(seen.metadata.dump(), R"({"caller_clearance":"secret","tenant_id":"acme"})");
  EXPECT_EQ(seen.cost_estimate, 3.0);
  // A cost that is present but unreadable blocks the call. Treating the string "3" as absent would
  // let it slip past the spending limit.
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}, {"cost_estimate", Json("3")}}, {{"authorization", kBob}})),
            "governance blocked: cost_estimate is present but is not a number, so the spending limit cannot be "
            "evaluated");

  c.enforcer->level = "held";
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}}, {{"authorization", kBob}})),
            "governance held: over budget");
  c.enforcer->level = "flagged";
  EXPECT_TRUE(c.tool_call({{"name", Json("greet")}}, {{"authorization", kBob}}).find("result"));

  // The token has the right permission, so the refusal comes from the subject alone: two spaces
  // count as empty.
  const std::string kBlank = bearer({{"sub", Json("  ")}, {"permissions", Json(Json::Array{Json("tools:greet")})}});
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}}, {{"authorization", kBlank}})),
            "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
            "key authorization");
}

TEST(McpToolCall, SelfAssertedCallers) {
  Channel c;
  c.add("greet");
  c.with_gate(false, true);
  c.tool_call({{"name", Json("greet")}, {"metadata", Json(JsonObject{{"agent_id", Json("bot")}, {"tenant_id", Json("x")}})}});
  EXPECT_EQ(c.enforcer->seen.back().agent_id, "bot");
  // The body may supply the agent id, but its `tenant_id` is dropped, since a tenant must come
  // from a token.
  EXPECT_EQ(c.enforcer->seen.back().metadata.dump(), R"({"agent_id":"bot"})");
  c.tool_call({{"name", Json("greet")}});
  // With self-assertion enabled, a call that names no agent is still admitted and has an empty id.
  EXPECT_EQ(c.enforcer->seen.back().agent_id, "");
  c.enforcer->isolation = true;
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}})),
            "governance blocked: tenant isolation is enabled but the request carried no verified tenant; a network "
            "caller must present its tenant via the authenticated token, never the request body");
  // `isolation` is still true on the shared enforcer, yet the error is about caller identity, so
  // that check comes before the tenant check.
  c.with_gate(false, false);
  EXPECT_EQ(error_message(c.tool_call({{"name", Json("greet")}})),
            "governance blocked: authenticated caller identity required; no verified caller was supplied and "
            "self-asserted callers are not enabled");
  EXPECT_EQ(c.calls->size(), 2u);
}

// A verified caller renaming itself in every body still fills one window; another verified
// caller has its own, and callers without a token share one.
TEST(McpToolCall, RateWindowsFollowTheVerifiedCaller) {
  Channel c;
  c.add("greet");
  c.with_gate(false, true);
  mcp::McpGovernanceConfig config;
  config.tool_policies["greet"] = mcp::McpToolPolicy{.tool_name = "greet", .rate_limit = 2};
  // Replaces the recorder with a real enforcer. This must follow with_gate(), which installs the
  // recorder.
  c.gate->enforcer = std::make_shared<mcp::McpGovernanceEnforcer>(config);
  // Changes each name the body can carry: the top-level agent id, the one in the metadata, and the
  // tenant. If a window were keyed on one of these, the limit of 2 would never be reached.
  const auto renamed = [](int n) {
    const std::string id = std::to_string(n);
    return JsonObject{{"name", Json("greet")}, {"agent_id", Json("a" + id)},
                      {"metadata", Json(JsonObject{{"agent_id", Json("m" + id)}, {"tenant_id", Json("t" + id)}})}};
  };
  const std::string kLimited =
      "governance blocked: rate limit exceeded: 2 invocations within 60s window for tool 'greet' (Layer 5)";
  const std::vector<std::vector<http::Header>> callers = {
      {{"authorization", bearer({{"sub", Json("alice")}})}},
      {{"authorization", bearer({{"sub", Json("bob")}})}},
      {},
  };
  // Runs on across the callers, so no name repeats: 1 to 3 for alice, 4 to 6 for bob and 7 to 9
  // without a token. The third call of each group is refused, leaving the 6 runs checked at the
  // end.
  int n = 0;
  for (const auto& headers : callers) {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(c.tool_call(renamed(++n), headers).find("result")) << n;
    EXPECT_EQ(error_message(c.tool_call(renamed(++n), headers)), kLimited) << n;
  }
  EXPECT_EQ(c.calls->size(), 6u);
}

TEST(McpMessage, WorkerPermitHeldForTheWholeCall) {
  Channel c;
  auto workers = async::PermitSemaphore::create(1);
  // 99 cannot come from a semaphore with one permit, so the later check for 0 also proves that the
  // handler ran.
  auto seen = std::make_shared<std::uint64_t>(99);
  c.add("probe", std::nullopt, {}, nullptr, [workers, seen](const ValueMap&) {
    *seen = workers->available();
    return HandlerResult(Value());
  });
  // Built directly because Channel::router() passes no semaphore. While the handler runs, 1 - 1 =
  // 0 permits are free, and the permit must be back once the response has returned.
  Router router = *mcp_channel::mcp_router(c.registry, McpHttpConfig::make({}, {}, true), nullptr, workers);
  Response r = call(router, request_with("POST", "/mcp/message", {{"content-type", "application/json"}},
                                         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"probe"}})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*seen, 0u);  // the call's own permit was taken
  EXPECT_EQ(workers->available(), 1u);
}

TEST(McpSse, Announcement) {
  Channel c;
  c.add("a");
  c.add("b");
  c.add("c");
  Response r = call(c.router(), request_with("GET", "/mcp/sse"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"connected","tools_available":3,"type":"mcp_sse"})");
}

TEST(McpMount, AssemblyWarnings) {
  auto registry = std::make_shared<HandlerRegistry>();
  VelderConfig config;
  config.enable_mcp = true;
  verided::testing::DiagCapture diag;
  auto none = mcp_channel::mount(config, registry, nullptr, nullptr);
  ASSERT_TRUE(none);
  // The mount succeeded, but its value is empty: MCP is enabled with no allowed origins, so there
  // is nothing to serve and one event says so.
  EXPECT_FALSE(*none);
  auto events = diag.events_for("verided_velder::velder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("mcp_ingress"), "admits-nothing");
  // Drops the first mount's event so that the count of 1 below belongs to the second mount alone.
  diag.clear();
  config.mcp_allowed_origins = {"https://a", "https://b"};
  auto mounted = mcp_channel::mount(config, registry, nullptr, nullptr);
  ASSERT_TRUE(mounted && *mounted);
  EXPECT_TRUE((*mounted)->has_route("/mcp/message"));
  events = diag.events_for("verided_velder::velder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("allowed_origins"), "2");
}

}  // namespace
}  // namespace verided::velder::channels
