/*
 * Drives an McpServer directly through its list, call, read and prompt methods, then through a
 * core built from it that takes raw JSON-RPC text. The helpers supply tools with fixed answers and
 * a prompt that echoes its arguments. Permissions, governance and the self-assertion flag are set
 * on the server, and build_core takes them over, so they must be set before the core is built. The
 * gate tests look for pieces of the reply text.
 */
#include "velder/channels/mcp_registry.hpp"

#include <gtest/gtest.h>

#include "mcp/permission_manager.hpp"
#include "support/run_task.hpp"

namespace verided::velder::channels {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;

// Wraps a plain function as an asynchronous tool. A lambda coroutine reads its captures from the
// closure, not from its own frame, so the shared ToolFn has to live until the task has finished.
McpTool tool(std::string name, std::function<Result<Json, VelderError>(Json)> answer) {
  auto fn = [answer](Json args) -> async::Task<Result<Json, VelderError>> { co_return answer(std::move(args)); };
  return McpTool{std::move(name), "d", Json(JsonObject{{"type", Json("object")}}), std::make_shared<const ToolFn>(fn)};
}

// Gives one user message per argument. The map is sorted, so the messages come in key order
// whatever order the caller used.
PromptFn echo_prompt() {
  return [](std::map<std::string, std::string> args) -> async::Task<Result<std::vector<PromptMessage>, VelderError>> {
    std::vector<PromptMessage> out;
    for (auto& [k, v] : args) out.push_back({"user", k + "=" + v});
    co_return out;
  };
}

TEST(McpRegistry, Transports) {
  EXPECT_EQ(*parse_transport("SSE"), McpTransportKind::Sse);
  EXPECT_EQ(*parse_transport("Http"), McpTransportKind::Http);
  EXPECT_EQ(parse_transport("websocket").error().detail(),
            "unknown transport: \"websocket\", expected one of: stdio, sse, http");
  McpServer s("n", "1");
  EXPECT_EQ(s.port(), 3000);
  s.set_host_port("0.0.0.0", 9999);
  // Choosing the transport resets host and port to that transport's defaults, so the address set
  // just before is lost. A custom address has to be set after the transport.
  s.set_transport(McpTransportKind::Http);
  EXPECT_EQ(s.host(), "127.0.0.1");
  EXPECT_EQ(s.port(), 8080);
}

TEST(McpRegistry, Tools) {
  McpServer s("n", "1");
  s.register_tool(tool("t", [](Json a) { return Result<Json, VelderError>(Json(JsonObject{{"first", a}})); }));
  // A second tool of the same name is kept in the list, which is why four tools are counted below,
  // but a call reaches the one registered first.
  s.register_tool(tool("t", [](Json) { return Result<Json, VelderError>(Json("second")); }));
  s.register_tool(tool("wide", [](Json) {
    return Result<Json, VelderError>(std::unexpected(VelderError::fanout_exceeded("x", 2, VelderError::FanoutKind::Array)));
  }));
  s.register_tool(tool("broken", [](Json) { return Result<Json, VelderError>(std::unexpected(VelderError::execution("boom"))); }));
  EXPECT_EQ(run_task(s.list_tools())->find("tools")->as_array().size(), 4u);
  // The tool's JSON result is dumped to a string and placed inside the text field, hence the
  // escaped quotes.
  EXPECT_EQ(run_task(s.call_tool("t", Json(JsonObject{{"b", Json(1)}})))->dump(),
            R"({"content":[{"text":"{\"first\":{\"b\":1}}","type":"text"}]})");
  EXPECT_EQ(run_task(s.call_tool("nope", Json())).error().tool_not_found, "nope");
  // The argument name "__tenant__" is refused as invalid params, although this tool accepts any
  // arguments.
  EXPECT_EQ(run_task(s.call_tool("t", Json(JsonObject{{"__tenant__", Json(1)}}))).error().code, -32602);
  // A fan-out error counts as the caller's fault and maps to -32602, while a failed execution maps
  // to the internal error -32603.
  EXPECT_EQ(run_task(s.call_tool("wide", Json())).error().code, -32602);
  EXPECT_EQ(run_task(s.call_tool("broken", Json())).error().code, -32603);
}

TEST(McpRegistry, ResourcesAndPrompts) {
  McpServer s("n", "1");
  s.register_resource("mem://a", "a", "hello");
  s.register_dynamic_resource(
      "mem://b", "b", [](std::string uri) -> async::Task<Result<std::string, VelderError>> { co_return "dyn:" + uri; },
      std::nullopt, "text/plain");
  EXPECT_EQ(run_task(s.read_resource("mem://a"))->dump(), R"({"contents":[{"text":"hello","uri":"mem://a"}]})");
  EXPECT_EQ(run_task(s.read_resource("mem://b"))->dump(),
            R"({"contents":[{"mimeType":"text/plain","text":"dyn:mem://b","uri":"mem://b"}]})");
  EXPECT_EQ(run_task(s.read_resource("mem://zzz")).error().code, -32602);

  s.register_prompt("p", echo_prompt(), std::nullopt, {{"a", std::nullopt, true}, {"b", std::nullopt, true}});
  // The first registration of "p" wins here too: its required arguments are enforced although this
  // second one declares none. With both missing, 'a' is reported because it was declared first.
  s.register_prompt("p", echo_prompt());
  s.register_prompt("topic", echo_prompt(), std::nullopt, {{"topic", std::nullopt, true}});
  auto missing = run_task(s.run_prompt("p", {}));
  EXPECT_EQ(missing.error().detail(), "required argument 'a' for prompt 'p'");
  // Prompt arguments are strings by the time the prompt sees them, so the number 3 arrives as "3".
  EXPECT_EQ(run_task(s.get_prompt("topic", Json(JsonObject{{"topic", Json(3)}})))->dump(),
            R"({"messages":[{"content":{"text":"topic=3","type":"text"},"role":"user"}]})");
  // Both prompts named "p" go in one call, so the second removal finds nothing and only "topic" is
  // left.
  EXPECT_TRUE(s.remove_prompt("p"));
  EXPECT_FALSE(s.remove_prompt("p"));
  EXPECT_EQ(run_task(s.list_prompts())->find("prompts")->as_array().size(), 1u);
  EXPECT_EQ(run_task(s.get_prompt("p", Json())).error().code, -32602);
}

// One tools/call of "t" through a core built around the server, without a verified caller;
// `extra` is spliced into the params (self-asserted claims).
std::string call_through_core(const std::shared_ptr<McpServer>& server, std::string extra = "") {
  // The core is built anew for each call, so it picks up the gates the server has at that moment.
  auto core = build_core(server);
  // The literal stops after the empty arguments object, and the last two braces close params and
  // the message. A non-empty `extra` must therefore start with a comma.
  const std::string text =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{})" + extra + "}}";
  return run_task(mcp::McpServerCore::handle_message(core, text, std::nullopt, nullptr)).value_or("");
}

std::shared_ptr<McpServer> server_with_tool() {
  auto s = std::make_shared<McpServer>("n", "1");
  s->register_tool(tool("t", [](Json) { return Result<Json, VelderError>(Json("ran")); }));
  return s;
}

TEST(McpRegistry, CoreTakesTheServersGates) {
  auto scoped = std::make_shared<mcp::PermissionManager>();
  scoped->register_tool("ops", "t");
  struct Case {
    std::string name;
    bool permissions;
    bool governance;
    bool self_asserted;
    std::string extra;
    std::string expected;  // a piece of the reply
  };
  const std::vector<Case> cases{
      {"ungated", false, false, false, "", "ran"},
      {"permissions, no caller", true, false, false, "",
       "permission denied: authenticated caller identity required"},
      {"permissions, self-asserted scope", true, false, true, R"(,"scopes":["ops"])", "ran"},
      {"permissions, self-asserted wrong scope", true, false, true, R"(,"scopes":["dev"])", "permission denied: "},
      {"governance, no caller", false, true, false, "", "governance blocked: authenticated caller identity required"},
  };
  for (const Case& c : cases) {
    // Each row gets its own server, so no gate carries over from the row before.
    auto server = server_with_tool();
    if (c.permissions) server->set_permissions(scoped);
    if (c.governance) server->set_governance(std::make_shared<mcp::McpGovernanceEnforcer>());
    server->set_allow_self_asserted_caller(c.self_asserted);
    const std::string reply = call_through_core(server, c.extra);
    EXPECT_NE(reply.find(c.expected), std::string::npos) << c.name << ": " << reply;
    // A refused call must also show no trace of the tool's output, which proves that the gate
    // acted before the result was returned.
    if (c.expected != "ran") {
      EXPECT_EQ(reply.find("ran"), std::string::npos) << c.name << ": " << reply;
    }
  }
}

TEST(McpRegistry, GatesChangedAfterBuildingDoNotReachTheCore) {
  auto server = server_with_tool();
  auto core = build_core(server);
  auto manager = std::make_shared<mcp::PermissionManager>();
  manager->register_tool("ops", "t");
  server->set_permissions(manager);
  // The core built earlier still has no manager, while call_through_core builds another one from
  // the same server and is refused.
  EXPECT_EQ(core->permissions, nullptr);
  EXPECT_NE(call_through_core(server).find("permission denied"), std::string::npos);
  server->set_permissions(nullptr);
  EXPECT_NE(call_through_core(server).find("ran"), std::string::npos);
}

}  // namespace
}  // namespace verided::velder::channels
