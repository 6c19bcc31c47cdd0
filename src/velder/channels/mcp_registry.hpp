// McpServer: a standalone registry of MCP tools, resources and prompts with a name, a
// version and a chosen transport, answering the MCP server handler interface. It is
// separate from the server's handler registry that the HTTP MCP channel exposes.
// Registration only appends; every lookup takes the first match in registration order and
// every removal drops all matches.
//
// The server may hold the gates a core built around it applies to tool calls and resource
// reads: a governance enforcer, a permission manager and the flag that lets a call without
// a verified caller name its own identity. `build_core` hands them to the core it makes;
// a server that holds none serves ungated, as a core without gates does.
//
// Registration, removal, transport and gate changes need exclusive access (the owner
// serialises them); the handler operations only read the lists, and no lock is held while a
// tool, resource or prompt handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/governance.hpp"
#include "mcp/server_core.hpp"
#include "mcp/server_handler.hpp"
#include "velder/error.hpp"

namespace verided::velder::channels {

enum class McpTransportKind : std::uint8_t { Stdio = 0, Sse = 1, Http = 2 };

// "stdio", "sse" or "http".
std::string_view transport_name(McpTransportKind kind);

// Lower-cases the name, then requires "stdio", "sse" or "http"; else InvalidInput
// "unknown transport: \"<name>\", expected one of: stdio, sse, http".
Result<McpTransportKind, VelderError> parse_transport(std::string_view name);

using ToolFn = std::function<async::Task<Result<core::json::Json, VelderError>>(core::json::Json)>;
using ResourceFn = std::function<async::Task<Result<std::string, VelderError>>(std::string)>;
struct PromptMessage {
  std::string role;
  std::string text;
};
using PromptFn =
    std::function<async::Task<Result<std::vector<PromptMessage>, VelderError>>(std::map<std::string, std::string>)>;

struct McpTool {
  std::string name;
  std::string description;
  core::json::Json input_schema;
  std::shared_ptr<const ToolFn> handler;
  // The work the check of one call's arguments may take before it refuses the call (the
  // steps for each value the arguments hold come on top); none: the checker's own.
  std::optional<std::uint64_t> check_steps = std::nullopt;
};

struct McpResource {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  std::variant<std::string, std::shared_ptr<const ResourceFn>> content;
};

struct McpPromptArgument {
  std::string name;
  std::optional<std::string> description;
  bool required = false;
};

struct McpPrompt {
  std::string name;
  std::optional<std::string> description;
  std::vector<McpPromptArgument> arguments;
  std::shared_ptr<const PromptFn> handler;
};

struct ResourceContent {
  std::string uri;
  std::optional<std::string> mime_type;
  std::string text;
};

class McpServer final : public mcp::McpServerHandler {
 public:
  McpServer(std::string name, std::string version, McpTransportKind transport = McpTransportKind::Stdio);

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  McpTransportKind transport() const { return transport_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  void set_host_port(std::string host, std::uint16_t port);
  const std::vector<McpTool>& tools() const { return tools_; }
  const std::vector<McpResource>& resources() const { return resources_; }
  const std::vector<McpPrompt>& prompts() const { return prompts_; }
  // Stores the kind and resets host and port to "127.0.0.1" and the kind's port.
  void set_transport(McpTransportKind kind);

  void register_tool(McpTool tool);
  void register_resource(std::string uri, std::string name, std::string content,
                         std::optional<std::string> description = std::nullopt,
                         std::optional<std::string> mime_type = std::nullopt);
  void register_dynamic_resource(std::string uri, std::string name, ResourceFn handler,
                                 std::optional<std::string> description = std::nullopt,
                                 std::optional<std::string> mime_type = std::nullopt);
  void register_prompt(std::string name, PromptFn handler, std::optional<std::string> description = std::nullopt,
                       std::vector<McpPromptArgument> arguments = {});
  bool remove_resource(std::string_view uri);
  bool remove_prompt(std::string_view name);

  const std::shared_ptr<mcp::McpGovernanceEnforcer>& governance() const { return governance_; }
  const std::shared_ptr<const mcp::PermissionManager>& permissions() const { return permissions_; }
  bool allow_self_asserted_caller() const { return allow_self_asserted_caller_; }
  // Null removes the gate.
  void set_governance(std::shared_ptr<mcp::McpGovernanceEnforcer> enforcer) { governance_ = std::move(enforcer); }
  void set_permissions(std::shared_ptr<const mcp::PermissionManager> manager) { permissions_ = std::move(manager); }
  void set_allow_self_asserted_caller(bool allow) { allow_self_asserted_caller_ = allow; }

  async::Task<Result<ResourceContent, VelderError>> read_resource_content(std::string uri) const;
  async::Task<Result<std::vector<PromptMessage>, VelderError>> run_prompt(std::string name,
                                                                         std::map<std::string, std::string> args) const;

  async::Task<mcp::HandlerAnswer> list_tools() const override;
  async::Task<mcp::HandlerAnswer> call_tool(std::string name, core::json::Json arguments) const override;
  async::Task<mcp::HandlerAnswer> call_tool_until(std::string name, core::json::Json arguments,
                                                  async::CancellationToken cancelled) const override;
  async::Task<mcp::HandlerAnswer> list_resources() const override;
  async::Task<mcp::HandlerAnswer> read_resource(std::string uri) const override;
  async::Task<mcp::HandlerAnswer> list_prompts() const override;
  async::Task<mcp::HandlerAnswer> get_prompt(std::string name, core::json::Json arguments) const override;
  mcp::HandlerIdentity server_info() const override { return {name_, version_}; }
  bool has_tools() const override { return !tools_.empty(); }
  bool has_resources() const override { return !resources_.empty(); }
  bool has_prompts() const override { return !prompts_.empty(); }

 private:
  std::string name_;
  std::string version_;
  McpTransportKind transport_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 3000;
  std::vector<McpTool> tools_;
  std::vector<McpResource> resources_;
  std::vector<McpPrompt> prompts_;
  std::shared_ptr<mcp::McpGovernanceEnforcer> governance_;
  std::shared_ptr<const mcp::PermissionManager> permissions_;
  bool allow_self_asserted_caller_ = false;
};

// A server core around the server as its handler, with the core's own defaults and the
// gates the server holds at this moment (later gate changes do not reach the core).
std::shared_ptr<mcp::McpServerCore> build_core(std::shared_ptr<const McpServer> server);

}  // namespace verided::velder::channels
