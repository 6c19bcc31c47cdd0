// The server core from JSON-RPC texts: parse errors, notifications, inbound responses, the
// method table with its parameter checks and shaping, the gates, redaction of outward
// error texts, and request metrics read back from the process-wide recorder.
#include <gtest/gtest.h>

#include <atomic>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "mcp/server_core.hpp"
#include "observability/metrics.hpp"
#include "support/run_task.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;

// Answers with raw values so that the replies show what the core adds: content lists, MIME types
// and roles. Unknown tools fail, "leak" fails with credentials in its text, and "echo" returns its
// "value" argument.
class CoreTestHandler final : public McpServerHandler {
 public:
  explicit CoreTestHandler(bool resources = false) : resources_(resources) {}
  async::Task<HandlerAnswer> list_tools() const override {
    // The empty description and the null schema are there to be shaped. In the replies the
    // description disappears and inputSchema stays as null.
    co_return Json(JsonObject{{"tools", Json(Json::Array{Json(JsonObject{
                                            {"description", Json("")}, {"inputSchema", Json()}, {"name", Json("echo")}})})}});
  }
  async::Task<HandlerAnswer> call_tool(std::string name, Json arguments) const override {
    if (name == "leak")
      co_return std::unexpected(HandlerError{-32603, "connect failed: postgres://app:s3cret@db:5432/prod", std::nullopt});
    if (name != "echo") co_return std::unexpected(HandlerError::unknown_tool(std::move(name)));
    // An absent "value" becomes JSON null, which the core then shows as the text "null". The
    // governance test depends on that.
    const Json* value = arguments.find("value");
    co_return value != nullptr ? *value : Json();
  }
  async::Task<HandlerAnswer> list_resources() const override { co_return Json(JsonObject{{"resources", Json(Json::Array{})}}); }
  // Returns a bare string. The core wraps it in a contents list with the URI and text/plain.
  async::Task<HandlerAnswer> read_resource(std::string uri) const override { co_return Json("body of " + uri); }
  async::Task<HandlerAnswer> list_prompts() const override { co_return Json(JsonObject{{"prompts", Json(Json::Array{})}}); }
  async::Task<HandlerAnswer> get_prompt(std::string, Json) const override { co_return Json("hello"); }
  HandlerIdentity server_info() const override { return {"core-test", "1.0"}; }
  bool has_resources() const override { return resources_; }
  // Affects what initialize advertises. prompts/get is still answered with this set to false, as
  // the method table test shows.
  bool has_prompts() const override { return false; }

 private:
  bool resources_;
};

// Replaces the policy decision with a level the test can change between calls, and records what
// the core passed in. This shows how the core builds the context, without the real rules getting
// in the way.
class ScriptedEnforcer final : public McpGovernanceEnforcer {
 public:
  // "blocked" and "held" stop the call, "flagged" lets it through.
  std::string level = "blocked";
  GovernanceDecision check_tool_call(const McpActionContext& context) override {
    // Kept even when the verdict is a refusal, so the test can check who the core took the caller
    // to be in either case.
    last_metadata = context.metadata;
    last_agent = context.agent_id;
    return {.level = level, .reason = "scripted"};
  }
  Json last_metadata;
  std::string last_agent;
};

// Runs one message to completion. Leaving out the caller means that no verified identity came with
// it, which the gates treat differently from an identity with an empty subject.
std::optional<std::string> handle(const std::shared_ptr<McpServerCore>& core, std::string text,
                                  std::optional<CallerIdentity> caller = std::nullopt) {
  return run_task(McpServerCore::handle_message(core, std::move(text), std::move(caller), nullptr));
}

// Each core has its own pending requests, subscriptions and settings, so tests that must not
// affect one another start with a new one.
std::shared_ptr<McpServerCore> fresh_core() { return std::make_shared<McpServerCore>(std::make_shared<CoreTestHandler>()); }

struct Case {
  std::string request;
  std::string reply;  // empty: no reply
};

// Sends the cases in order through one core, so state left by an earlier case is seen by the later
// ones. Replies are compared as exact text, key order included.
void expect_replies(const std::shared_ptr<McpServerCore>& core, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto reply = handle(core, c.request);
    if (c.reply.empty()) {
      EXPECT_FALSE(reply.has_value()) << c.request << " -> " << reply.value_or("");
    } else {
      // The placeholder makes a missing reply fail as an ordinary mismatch instead of reading an
      // empty optional.
      EXPECT_EQ(reply.value_or("<none>"), c.reply) << c.request;
    }
  }
}

TEST(McpServerCoreTest, ReadsMessagesStrictlyAndRoutesResponses) {
  // An extra member, or a mix of method and result, gives a parse error with a null id, even
  // though an id could be read. A request with no id, or a null one, is a notification and gets no
  // reply, even for an unknown method. Responses get no reply either, with or without the jsonrpc
  // member.
  expect_replies(fresh_core(), {
      {"not json", R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})j"},
      {R"j({"jsonrpc":"2.0","id":5,"method":"ping","extra":1})j", R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})j"},
      {R"j({"jsonrpc":"2.0","id":4,"method":"x","result":1})j", R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})j"},
      {R"j({"jsonrpc":"2.0","method":"ping"})j", ""},
      {R"j({"jsonrpc":"2.0","id":null,"method":"ping"})j", ""},
      {R"j({"jsonrpc":"2.0","method":"no/such"})j", ""},
      {R"j({"jsonrpc":"2.0","id":"7","method":"ping"})j", R"j({"jsonrpc":"2.0","id":"7","result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":3,"result":{}})j", ""},
      {R"j({"id":3,"result":{}})j", ""},
  });

  auto core = fresh_core();
  std::optional<ServerRequestAnswer> received;
  // Registers a waiter under a string id, as if the server had sent a request itself. The callback
  // writes to a local variable, so delivery must happen while this test is still running.
  core->pending_requests()->insert("a7", [&](ServerRequestAnswer answer) {
    received = std::move(answer);
    return true;
  });
  EXPECT_FALSE(handle(core, R"j({"jsonrpc":"2.0","id":"a7","result":{"ok":true},"error":{"code":1,"message":"m"}})j"));
  ASSERT_TRUE(received.has_value());
  // The message held both a result and an error. The error wins, so the waiter does not take a
  // failed request for a success.
  EXPECT_EQ(received->error().message, "m");
  // Delivery removed the entry, so a second response with the same id finds nobody waiting.
  EXPECT_EQ(core->pending_requests()->deliver_response(*decode_response(R"j({"jsonrpc":"2.0","id":"a7"})j")),
            DeliveryOutcome::NoPendingRequest);
  // Waiters are stored under string ids, so a numeric id is reported as its own outcome and not
  // looked up.
  EXPECT_EQ(core->pending_requests()->deliver_response(*decode_response(R"j({"jsonrpc":"2.0","id":7,"result":1})j")),
            DeliveryOutcome::NoStringId);
}

TEST(McpServerCoreTest, MethodTableChecksAndShapes) {
  // Both keys together mark a request as following the 2026-07-28 rules. Giving only one of them
  // makes the request malformed.
  const std::string meta =
      R"j("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})j";
  // An unknown version in initialize is answered with 2025-11-25, a known one is echoed. With the
  // declaration, tools/list gains cacheScope, resultType and ttlMs. A value that is not a string
  // is put into the content as JSON text. completion/complete checks its params first: a missing
  // argument gives -32602, and complete params give -32601 since the method is not served. The
  // credentials in the "leak" error are replaced by "***", while host, port and path remain.
  expect_replies(fresh_core(), {
      {R"j({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-11-25","serverInfo":{"name":"core-test","version":"1.0"}}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"core-test","version":"1.0"}}})j"},
      {R"j({"jsonrpc":"2.0","id":2,"method":"tools/list"})j",
       R"j({"jsonrpc":"2.0","id":2,"result":{"tools":[{"inputSchema":null,"name":"echo"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)j" + meta + "}}",
       R"j({"jsonrpc":"2.0","id":2,"result":{"cacheScope":"private","resultType":"complete","tools":[{"inputSchema":null,"name":"echo"}],"ttlMs":0}})j"},
      {R"j({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}}})j",
       R"j({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"malformed 2026-07-28 request: `_meta[\"io.modelcontextprotocol/protocolVersion\"]` is required on every request"}})j"},
      {R"j({"jsonrpc":"2.0","id":4,"method":"server/discover"})j",
       R"j({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"`server/discover` is a 2026-07-28 method and requires the per-request `_meta` declaration (`io.modelcontextprotocol/protocolVersion` and `io.modelcontextprotocol/clientCapabilities`)"}})j"},
      {R"j({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"value":"hi"}}})j",
       R"j({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"hi","type":"text"}],"isError":false}})j"},
      {R"j({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"value":{"a":1}}}})j",
       R"j({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"{\"a\":1}","type":"text"}],"isError":false}})j"},
      {R"j({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":7}})j",
       R"j({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tools/call missing name"}})j"},
      {R"j({"jsonrpc":"2.0","id":6,"method":"tools/call","params":null})j",
       R"j({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tools/call requires params"}})j"},
      {R"j({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"leak"}})j",
       R"j({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"connect failed: postgres://***@db:5432/prod"}})j"},
      {R"j({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":"mem://a"}})j",
       R"j({"jsonrpc":"2.0","id":8,"result":{"contents":[{"mimeType":"text/plain","text":"body of mem://a","uri":"mem://a"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":9,"method":"prompts/get","params":{"name":"p"}})j",
       R"j({"jsonrpc":"2.0","id":9,"result":{"messages":[{"content":{"text":"hello","type":"text"},"role":"user"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":10,"method":"completion/complete","params":{"ref":{},"argument":{}}})j",
       R"j({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"Method not found: completion/complete"}})j"},
      {R"j({"jsonrpc":"2.0","id":10,"method":"completion/complete","params":{"ref":{}}})j",
       R"j({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"completion/complete requires params.argument"}})j"},
      {R"j({"jsonrpc":"2.0","id":11,"method":"logging/setLevel","params":{"level":"warning"}})j",
       R"j({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"Method not found: logging/setLevel"}})j"},
      {R"j({"jsonrpc":"2.0","id":11,"method":"resources/subscribe","params":{"uri":"mem://a"}})j",
       R"j({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"Method not found: resources/subscribe"}})j"},
      {R"j({"jsonrpc":"2.0","id":11,"method":"resources/unsubscribe","params":{"uri":"mem://a"}})j",
       R"j({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"Method not found: resources/unsubscribe"}})j"},
      {R"j({"jsonrpc":"2.0","id":12,"method":"elicitation/result","params":{"requestId":"r1"}})j",
       R"j({"jsonrpc":"2.0","id":12,"result":{"delivered":false,"requestId":"r1"}})j"},
      {R"j({"jsonrpc":"2.0","id":13,"method":"resources/templates/list"})j",
       R"j({"jsonrpc":"2.0","id":13,"error":{"code":-32601,"message":"Method not found: resources/templates/list"}})j"},
      {R"j({"jsonrpc":"2.0","id":14,"method":"shutdown"})j", R"j({"jsonrpc":"2.0","id":14,"result":null})j"},
  });
}

// The optional capabilities are served only where declared, and then advertised.
TEST(McpServerCoreTest, DeclaredCapabilitiesAreAdvertisedAndServed) {
  // A handler with resources makes the core advertise them, but subscribing needs a flag of its
  // own, which is why the last case below still gets -32601.
  auto core = std::make_shared<McpServerCore>(std::make_shared<CoreTestHandler>(true));
  core->declares_logging = true;
  // Level names are case-sensitive. "Warning" is refused as a bad parameter, not as an unknown
  // method, since the capability is declared.
  expect_replies(core, {
      {R"j({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"logging":{},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},"protocolVersion":"2025-11-25","serverInfo":{"name":"core-test","version":"1.0"}}})j"},
      {R"j({"jsonrpc":"2.0","id":11,"method":"logging/setLevel","params":{"level":"Warning"}})j",
       R"j({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"unknown logging level \"Warning\"; expected one of debug, info, notice, warning, error, critical, alert, emergency"}})j"},
      {R"j({"jsonrpc":"2.0","id":11,"method":"logging/setLevel","params":{"level":"warning"}})j", R"j({"jsonrpc":"2.0","id":11,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":12,"method":"resources/subscribe","params":{"uri":"mem://a"}})j",
       R"j({"jsonrpc":"2.0","id":12,"error":{"code":-32601,"message":"Method not found: resources/subscribe"}})j"},
  });
  // The level comes from the accepted lowercase request.
  EXPECT_EQ(core->log_level(), McpLogLevel::Warning);

  // The flag is changed on a core already in use, and the next initialize shows it, so
  // capabilities are worked out for each request rather than fixed at construction.
  core->declares_resource_subscribe = true;
  expect_replies(core, {
      {R"j({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"logging":{},"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},"protocolVersion":"2025-11-25","serverInfo":{"name":"core-test","version":"1.0"}}})j"},
      {R"j({"jsonrpc":"2.0","id":12,"method":"resources/subscribe","params":{"uri":"mem://a"}})j", R"j({"jsonrpc":"2.0","id":12,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":13,"method":"resources/unsubscribe","params":{"uri":"mem://a"}})j", R"j({"jsonrpc":"2.0","id":13,"result":{}})j"},
  });
}

TEST(McpServerCoreTest, SubscriptionLimits) {
  // One core stands for one connection, so every subscription made here counts toward the same
  // limit.
  auto core = std::make_shared<McpServerCore>(std::make_shared<CoreTestHandler>(true));
  core->declares_resource_subscribe = true;
  auto subscribe = [&](const std::string& uri) {
    return handle(core, R"j({"jsonrpc":"2.0","id":1,"method":"resources/subscribe","params":{"uri":")j" + uri + "\"}}").value();
  };
  const std::string ok = R"j({"jsonrpc":"2.0","id":1,"result":{}})j";
  // 2049 bytes is one over the limit. The refusal must not take a slot, or the count below would
  // be reached one subscription too soon.
  EXPECT_EQ(subscribe(std::string(2049, 'u')),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"resources/subscribe requires params.uri of at most 2048 bytes (received 2049)"}})j");
  EXPECT_EQ(subscribe(std::string(2048, 'u')), ok);
  // The 2048-byte URI took the first slot, and this adds 1023 more, from 1 to 1023, which fills
  // all 1024. It stops at the first failure because the later checks need an exactly full list.
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(subscribe("mem://" + std::to_string(i)), ok);
  EXPECT_EQ(subscribe("mem://one-more"),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"resources/subscribe refused: this connection already holds 1024 subscriptions and the limit is 1024; unsubscribe before subscribing to another URI"}})j");
  // Subscribing again to a URI already held succeeds on a full list, because it needs no new slot.
  EXPECT_EQ(subscribe("mem://5"), ok);
  // The list is still full, yet the error is about the blank URI, so the parameter is checked
  // before the limit.
  EXPECT_EQ(subscribe("  "), R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"resources/subscribe requires a non-empty params.uri"}})j");
}

TEST(McpServerCoreTest, GatesRefuseFailClosedNamingTheirLayer) {
  // The top-level agent_id is a number and cannot be used as a name, so the one in the metadata,
  // "bob", is taken instead. The tenant id is a claim in the body that must not reach the
  // enforcer.
  const std::string call = R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","agent_id":5,"metadata":{"agent_id":"bob","tenant_id":"t-body"}}})j";
  auto core = fresh_core();
  auto enforcer = std::make_shared<ScriptedEnforcer>();
  core->governance = enforcer;
  // The reason is not "scripted": the core refuses for want of a caller before the enforcer's
  // verdict counts. Installing an enforcer is enough to make an identity necessary.
  EXPECT_EQ(handle(core, call).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: governance blocked: authenticated caller identity required; no verified caller was supplied and self-asserted callers are not enabled"}})j");

  // From here on a caller may name itself, so the call reaches the enforcer and its "held" verdict
  // is what refuses it.
  core->allow_self_asserted_caller = true;
  enforcer->level = "held";
  EXPECT_EQ(handle(core, call).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: governance held: scripted"}})j");
  EXPECT_EQ(enforcer->last_agent, "bob");

  enforcer->level = "flagged";
  // The fields are subject, issuer, scopes, tenant and clearance. The spaces around the name are
  // kept, to show that it is passed on unchanged.
  CallerIdentity verified{" alice ", "issuer", {}, std::nullopt, "secret"};
  EXPECT_EQ(handle(core, call, verified).value(),
            R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"null","type":"text"}],"isError":false}})j");
  EXPECT_EQ(enforcer->last_agent, " alice ");
  // The claimed tenant is gone and nothing replaces it, since the verified identity has none. The
  // clearance comes from the identity, and the agent id from the body stays as plain information.
  EXPECT_EQ(enforcer->last_metadata.dump(), R"j({"agent_id":"bob","caller_clearance":"secret"})j");

  // A subject of spaces counts as empty. It is refused even while self-asserted callers are
  // allowed, so a broken verified identity does not fall back to the claimed name.
  verified.subject = "   ";
  EXPECT_NE(handle(core, call, verified).value().find("verified caller has an empty subject"), std::string::npos);
  // A cost sent as the string "12" is refused rather than ignored or converted, because a limit on
  // cost could otherwise be passed over.
  EXPECT_NE(handle(core, R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","cost_estimate":"12"}})j")
                .value()
                .find("cost_estimate is present but is not a number"),
            std::string::npos);

  auto permissions = std::make_shared<PermissionManager>();
  permissions->register_tool("tools:echo", "echo");
  core->permissions = permissions;
  core->allow_self_asserted_caller = false;
  // The enforcer is still installed and would also demand an identity, but the refusal says
  // "permission denied", so the permission gate comes first.
  EXPECT_EQ(handle(core, call).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: permission denied: authenticated caller identity required; no verified caller was supplied and self-asserted callers are not enabled"}})j");
  // The caller's one scope, "other", does not cover the tool. The message gives the number of
  // scopes and not their names.
  EXPECT_EQ(handle(core, call, CallerIdentity{"carol", std::nullopt, {"other"}, std::nullopt, std::nullopt}).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: permission denied: permission denied for tool 'echo' (scope_count=1)"}})j");
}

// The real enforcer behind the gate: the verified tenant and clearance reach its ladder
// over what the body claims, the rate window runs on the server's clock, and tenant
// grants scope resource reads.
TEST(McpServerCoreTest, GovernedByTheEnforcersLadder) {
  McpGovernanceConfig config;
  // The two limits are met in turn: clearance stops the first caller, and the rate limit of 2
  // stops the third admitted attempt. The grants give the tenant one tool and one resource.
  config.tool_policies["echo"] = McpToolPolicy{.tool_name = "echo", .clearance_required = "secret", .rate_limit = 2};
  config.tenant_grants["acme"] = {"echo", "mem://doc"};
  auto enforcer = std::make_shared<McpGovernanceEnforcer>(config);
  auto core = fresh_core();
  core->governance = enforcer;
  // The body claims the right tenant and a clearance above the required one, so any refusal below
  // shows that the claim was not used.
  const std::string call =
      R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"value":1},"metadata":{"tenant_id":"acme","caller_clearance":"top_secret"}}})j";
  const CallerIdentity low{"alice", std::nullopt, {}, std::string("acme"), std::string("confidential")};
  // The message names 'confidential', the verified clearance, and not the 'top_secret' from the
  // body.
  EXPECT_EQ(handle(core, call, low).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: governance blocked: caller clearance 'confidential' is below required 'secret'"}})j");
  const CallerIdentity no_tenant{"alice", std::nullopt, {}, std::nullopt, std::string("secret")};
  // The clearance is high enough now, but the identity has no tenant, and the one claimed in the
  // metadata does not fill the gap.
  EXPECT_NE(handle(core, call, no_tenant).value().find("tenant context absent"), std::string::npos);

  const CallerIdentity cleared{"alice", std::nullopt, {}, std::string("acme"), std::string("secret")};
  // Both calls pass although the same subject and tenant was refused for its clearance before, so
  // that refusal did not use up any of the rate window.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(handle(core, call, cleared).value(),
              R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"1","type":"text"}],"isError":false}})j");
  EXPECT_EQ(handle(core, call, cleared).value(),
            R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"tool execution error: governance blocked: rate limit exceeded: 2 invocations within 60s window for tool 'echo' (Layer 5)"}})j");
  const auto audit = enforcer->audit_entries();
  // One refusal for clearance, one for the tenant, two admitted calls and one over the rate:
  // refused calls are recorded as well, in the order they came.
  ASSERT_EQ(audit.size(), 5U);
  // Index 2 is the first admitted call. The audit holds the names of the arguments but not their
  // values, and the verified "secret" has replaced the claimed clearance.
  EXPECT_EQ(audit[2].metadata.dump(), R"j({"args_keys":["value"],"caller_clearance":"secret","tenant_id":"acme"})j");

  const auto read = [](std::string_view uri) {
    return R"j({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":")j" + std::string(uri) + R"j("}})j";
  };
  EXPECT_NE(handle(core, read("mem://doc"), cleared).value().find("\"contents\""), std::string::npos);
  EXPECT_NE(handle(core, read("mem://other"), cleared).value().find("caller tenant is not authorized for this resource"),
            std::string::npos);
  // Without a verified caller there is no tenant to look up, so even a granted URI is refused.
  EXPECT_NE(handle(core, read("mem://doc")).value().find("required for tenant-scoped resource access"),
            std::string::npos);
}

// The rate windows count under who the caller is, never under who it claims to be: a
// fresh agent id (or tenant id) in every body must not open a fresh window.
TEST(McpServerCoreTest, RateWindowsFollowTheCallerNotItsClaims) {
  McpGovernanceConfig config;
  // With no clearance and no tenant grants set, the rate limit is the only rule that can refuse
  // these calls.
  config.tool_policies["echo"] = McpToolPolicy{.tool_name = "echo", .rate_limit = 2};
  // Each n gives three new claims. For n = 2 they are agent "a2", metadata agent "m2" and tenant
  // "t2". If any of them were part of the window's key, the limit would not be reached.
  const auto call = [](int n) {
    const std::string id = std::to_string(n);
    return R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","agent_id":"a)j" + id +
           R"j(","metadata":{"agent_id":"m)j" + id + R"j(","tenant_id":"t)j" + id + R"j("}}})j";
  };
  // Looks for the result member only, so it does not matter what the tool returned.
  const auto admitted = [](const std::optional<std::string>& reply) {
    return reply.value_or("").find("\"result\"") != std::string::npos;
  };
  // Checks for the exact refusal, so that a call stopped by some other gate is not taken for a
  // rate limit.
  const auto limited = [](const std::optional<std::string>& reply) {
    return reply.value_or("").find("rate limit exceeded: 2 invocations within 60s window") != std::string::npos;
  };
  const CallerIdentity alice{"alice", std::nullopt, {}, std::nullopt, std::nullopt};
  const CallerIdentity bob{"bob", std::nullopt, {}, std::nullopt, std::nullopt};
  // Has the same subject as alice but another verified tenant, to show that the window's key
  // includes both.
  const CallerIdentity alice_elsewhere{"alice", std::nullopt, {}, std::string("other"), std::nullopt};

  auto core = fresh_core();
  core->governance = std::make_shared<McpGovernanceEnforcer>(config);
  // Needed for the calls without an identity further down, which would otherwise be refused before
  // they were counted.
  core->allow_self_asserted_caller = true;
  for (int n = 0; n < 2; ++n) EXPECT_TRUE(admitted(handle(core, call(n), alice))) << n;
  EXPECT_TRUE(limited(handle(core, call(2), alice)));
  // Another principal, or the same one under another verified tenant, has its own window.
  for (const CallerIdentity* other : {&bob, &alice_elsewhere}) {
    // Alice's window is already full at this point, so these two calls can pass only if each
    // caller has a window of its own.
    for (int n = 10; n < 12; ++n) EXPECT_TRUE(admitted(handle(core, call(n), *other))) << other->subject;
    EXPECT_TRUE(limited(handle(core, call(12), *other))) << other->subject;
  }
  // Callers without a verified identity share one window whatever each one claims.
  for (int n = 20; n < 22; ++n) EXPECT_TRUE(admitted(handle(core, call(n)))) << n;
  // The two earlier calls named themselves a20 and a21, and this one a22, yet it is the third in
  // the shared window.
  EXPECT_TRUE(limited(handle(core, call(22))));
  // The audit keeps the name each call gave.
  const auto audit = core->governance->audit_entries();
  ASSERT_FALSE(audit.empty());
  // The top-level agent_id is a usable string here, so it is chosen over "m22" from the metadata.
  // The claimed name is fit for the record even though it does not select the window.
  EXPECT_EQ(audit.back().agent_id, "a22");
}

TEST(McpServerCoreTest, RequestsAreMeasuredUnderBoundedLabels) {
  // The recorder is shared by the whole process and must be in place before the first message. The
  // counts of 1 below hold only while nothing else in the process adds to the same series.
  observability::install_global(observability::MetricsRecorder::create({}));
  auto* recorder = observability::global_recorder();
  auto core = fresh_core();
  handle(core, R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})j");
  // No such tool exists, so the error is counted under the method name "tools/call". Using the
  // requested name would let clients create a new series with each made-up tool.
  handle(core, R"j({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope"}})j");
  handle(core, R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j");
  // An unknown method is counted under the fixed label "unknown" for the same reason.
  handle(core, R"j({"jsonrpc":"2.0","id":3,"method":"made/up"})j");
  handle(core, "garbage");
  const std::string text = recorder->render();
  // Each entry is a whole sample line with its labels and count, so a call counted twice or under
  // another label makes the search fail.
  for (std::string_view series :
       {R"j(verided_mcp_requests_total{tool="echo",transport="server"} 1)j",
        R"j(verided_mcp_errors_total{tool="tools/call",transport="server"} 1)j",
        R"j(verided_mcp_requests_total{tool="notifications/initialized",transport="server"} 1)j",
        R"j(verided_mcp_errors_total{tool="unknown",transport="server"} 1)j",
        "# HELP verided_mcp_requests_total Total MCP JSON-RPC dispatches, by tool/transport."})
    EXPECT_NE(text.find(series), std::string::npos) << series << "\n" << text;
  // Text that could not be parsed must not find its way into the labels or anywhere else in the
  // output.
  EXPECT_EQ(text.find("garbage"), std::string::npos);
}

}  // namespace
}  // namespace verided::mcp
