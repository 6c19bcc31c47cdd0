// A small MCP stdio server for tests and the bench: a core around a handler with the tools
// "echo" (answers its "value" argument) and "noop", served over this process's standard
// input and output. "--gated" installs a permission manager and an enforcer governing both tools.
#include <cstring>
#include <memory>

#include "async/runtime.hpp"
#include "mcp/stdio_server.hpp"

namespace {

using verided::core::json::Json;
using verided::core::json::JsonObject;
namespace mcp = verided::mcp;

class PipeTestHandler final : public mcp::McpServerHandler {
 public:
  verided::async::Task<mcp::HandlerAnswer> list_tools() const override {
    co_return Json(JsonObject{{"tools", Json(Json::Array{Json(JsonObject{{"name", Json("echo")}}),
                                                         Json(JsonObject{{"name", Json("noop")}})})}});
  }
  verided::async::Task<mcp::HandlerAnswer> call_tool(std::string name, Json arguments) const override {
    if (name == "noop") co_return Json("ok");
    if (name != "echo") co_return std::unexpected(mcp::HandlerError::unknown_tool(std::move(name)));
    const Json* value = arguments.find("value");
    co_return value != nullptr ? *value : Json();
  }
  verided::async::Task<mcp::HandlerAnswer> list_resources() const override { co_return Json(JsonObject{}); }
  verided::async::Task<mcp::HandlerAnswer> read_resource(std::string uri) const override { co_return Json(uri); }
  verided::async::Task<mcp::HandlerAnswer> list_prompts() const override { co_return Json(JsonObject{}); }
  verided::async::Task<mcp::HandlerAnswer> get_prompt(std::string, Json) const override { co_return Json(""); }
  mcp::HandlerIdentity server_info() const override { return {"stdio-test", "1"}; }
};

// The gated posture: both tools governed by a policy, every decision audited.
std::shared_ptr<mcp::McpGovernanceEnforcer> governed_tools() {
  mcp::McpGovernanceConfig config;
  for (const char* tool : {"noop", "echo"}) config.tool_policies[tool] = mcp::McpToolPolicy{.tool_name = tool};
  return std::make_shared<mcp::McpGovernanceEnforcer>(std::move(config));
}

}  // namespace

int main(int argc, char** argv) {
  auto core = std::make_shared<mcp::McpServerCore>(std::make_shared<PipeTestHandler>());
  mcp::StdioCaller caller;
  if (argc > 1 && std::strcmp(argv[1], "--gated") == 0) {
    auto permissions = std::make_shared<mcp::PermissionManager>();
    permissions->register_many("tools", {"noop", "echo"});
    core->permissions = permissions;
    core->governance = governed_tools();
    caller = mcp::StdioCaller::verified_as(mcp::CallerIdentity{"bench", std::nullopt, {"tools"}, std::nullopt, std::nullopt});
  }
  verided::async::RuntimeOptions options;
  options.worker_threads = 2;
  auto runtime = verided::async::Runtime::create(std::move(options));
  if (!runtime) return 2;
  auto done = (*runtime)->block_on(mcp::serve_core_stdio(core, std::move(caller)));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
    return 1;
  }
  return 0;
}
