// A loopback MCP server speaking JSON-RPC over streamable HTTP, on the test HTTP server:
// answers initialize (handing out a session id), notifications (202) and tools/call, and
// keeps every request it received. Tools: echo (its arguments back as text), fail (JSON-RPC
// error -32000 "boom"); tools/list and resources/list answer fixed lists, sse_echo (the echo answer as an event stream, after a server
// notification); any other name -32601. `expire_sessions` makes the next request that
// carries a session id get 404; `refuse_initialize` answers initialize with 503. Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "support/test_server.hpp"

namespace verided::testing {

class McpHttpFake {
 public:
  McpHttpFake() : server_([this](const ServerRequest& r) { return answer(r); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/mcp"; }
  std::vector<ServerRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      auto doc = core::json::parse(r.body);
      const auto* m = doc ? doc->find("method") : nullptr;
      out.push_back(m != nullptr && m->is_string() ? m->as_string() : "");
    }
    return out;
  }
  std::atomic<int> expire_sessions{0};
  std::atomic<bool> fail_everything{false};
  std::atomic<bool> refuse_initialize{false};

 private:
  static ServerReply json_reply(const core::json::Json& id, std::string member, const std::string& value_json) {
    return {200, {{"Content-Type", "application/json"}},
            R"({"jsonrpc":"2.0","id":)" + id.dump() + ",\"" + member + "\":" + value_json + "}"};
  }

  ServerReply answer(const ServerRequest& r) {
    // The fake offers no session stream of its own; the client's try for one is not a request
    // the tests count.
    if (r.method == "GET") return {405, {}, ""};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    if (fail_everything) return {503, {}, "down"};
    if (!r.header("Mcp-Session-Id").empty() && expire_sessions.load() > 0) {
      --expire_sessions;
      return {404, {}, "no such session"};
    }
    auto doc = core::json::parse(r.body);
    if (!doc) return {400, {}, "bad json"};
    const auto* method = doc->find("method");
    const auto* id = doc->find("id");
    if (id == nullptr) return {202, {}, ""};
    const std::string name = method != nullptr && method->is_string() ? method->as_string() : "";
    if (name == "initialize" && refuse_initialize) return {503, {}, "down"};
    if (name == "initialize") {
      ServerReply reply = json_reply(
          *id, "result",
          R"({"capabilities":{"tools":{"listChanged":true}},"protocolVersion":"2025-06-18","serverInfo":{"name":"http-fake","version":"2.0"}})");
      reply.headers.emplace_back("Mcp-Session-Id", "session-" + std::to_string(++sessions_));
      return reply;
    }
    if (name == "tools/call") {
      const auto* params = doc->find("params");
      const auto* tool = params != nullptr ? params->find("name") : nullptr;
      const std::string tool_name = tool != nullptr && tool->is_string() ? tool->as_string() : "";
      const auto* args = params != nullptr ? params->find("arguments") : nullptr;
      const std::string args_text = args != nullptr ? args->dump() : "null";
      core::json::Json text(args_text);
      const std::string result = R"({"content":[{"text":)" + text.dump() + R"(,"type":"text"}],"isError":false})";
      if (tool_name == "echo") return json_reply(*id, "result", result);
      if (tool_name == "sse_echo") {
        const std::string data = R"({"jsonrpc":"2.0","id":)" + id->dump() + R"(,"result":)" + result + "}";
        return {200,
                {{"Content-Type", " Text/Event-Stream; charset=utf-8"}},
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
                "event: message\ndata: " + data + "\n\n"};
      }
      if (tool_name == "fail") return json_reply(*id, "error", R"({"code":-32000,"message":"boom"})");
      return json_reply(*id, "error", R"({"code":-32601,"message":"unknown tool"})");
    }
    if (name == "ping") return json_reply(*id, "result", "{}");
    if (name == "tools/list")
      return json_reply(*id, "result",
                        R"({"tools":[{"name":"echo"},{"name":"fail","description":"fails","input_schema":{"type":"object"}}]})");
    if (name == "resources/list")
      return json_reply(*id, "result",
                        R"({"resources":[{"uri":"file:///a","name":"a","description":null,"mime_type":"text/plain"}]})");
    return json_reply(*id, "error", R"({"code":-32601,"message":"Method not found"})");
  }

  mutable std::mutex mu_;
  std::vector<ServerRequest> requests_;
  std::atomic<int> sessions_{0};
  TestServer server_;
};

}  // namespace verided::testing
