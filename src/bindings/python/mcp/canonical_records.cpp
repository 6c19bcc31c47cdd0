#include "bindings/python/mcp/canonical_records.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/mcp/json_bridge.hpp"

namespace verided::py::mcp_bindings {

namespace canonical_ops {
namespace {

using ::verided::mcp::McpResourceInfo;
using ::verided::mcp::McpToolInfo;
using ::verided::mcp::ServerCapabilities;
using ::verided::mcp::ServerInfo;

constexpr const char kToolDoc[] =
    "One tool of an MCP server, as returned by ``tools/list``.\n"
    "\n"
    "Args:\n"
    "    name: The tool's name.\n"
    "    description: What the tool does; empty when not given.\n"
    "    input_schema: The JSON Schema of the tool's arguments, any JSON-serialisable value;\n"
    "        None gives an empty object.";

constexpr const char kResourceDoc[] =
    "One resource of an MCP server, as returned by ``resources/list``.\n"
    "\n"
    "Args:\n"
    "    uri: The resource's URI.\n"
    "    name: The resource's name.\n"
    "    description: What the resource holds, or None.\n"
    "    mime_type: The resource's MIME type, or None.";

constexpr const char kServerDoc[] =
    "An MCP server's name, version and capability set, as learned by ``initialize``.\n"
    "\n"
    "Args:\n"
    "    name: The server's name.\n"
    "    version: The server's version.\n"
    "    capabilities: A McpCanonicalServerCapabilities; None gives the set with no entry.";

constexpr const char kCapabilitiesDoc[] =
    "The capability set an MCP server announces.\n"
    "\n"
    "Args:\n"
    "    tools: The server supports tools.\n"
    "    tools_list_changed: It emits list_changed notifications for tools.\n"
    "    resources: The server supports resources.\n"
    "    resources_list_changed: It emits list_changed notifications for resources.\n"
    "    resources_subscribe: Its resources support subscriptions.\n"
    "    prompts: The server supports prompts.\n"
    "    prompts_list_changed: It emits list_changed notifications for prompts.\n"
    "    logging: It emits \"notifications/message\" and honours \"logging/setLevel\".\n"
    "    completions: It answers \"completion/complete\".\n"
    "    elicitation: It may send \"elicitation/create\" requests to the client.\n"
    "\n"
    "A sub-flag given while its entry is False is dropped.";

constexpr const char kToJsonDoc[] = "";
constexpr const char kFromJsonDoc[] = "";
constexpr const char kToDictDoc[] = "";

// A record read from its text, or ValueError "deserialization failed: " and the reason.
template <class Py, class Record>
Result<Py, ErrorValue> record_from_text(const std::string& text) {
  auto read = Record::from_json_text(text);
  if (!read) return std::unexpected(value_error("deserialization failed: " + read.error()));
  return Py{std::move(*read)};
}

// The record's text read back by `json.loads`.
template <class Py>
Result<PyRef, ErrorValue> record_dict(const Py& self) {
  return json_bridge::text_to_py(self.record.to_json_text());
}

template <class Py>
std::string record_text(const Py& self) {
  return self.record.to_json_text();
}

// --- tool ---------------------------------------------------------------------------

Result<PyMcpToolInfo, ErrorValue> make_tool(std::string name, std::string description,
                                            std::optional<PyRef> input_schema) {
  McpToolInfo tool{std::move(name), std::move(description), core::json::Json(core::json::JsonObject{})};
  if (input_schema) {
    auto schema = json_bridge::from_py(input_schema->get(), "invalid JSON: ");
    if (!schema) return std::unexpected(std::move(schema.error()));
    tool.input_schema = std::move(*schema);
  }
  return PyMcpToolInfo{std::move(tool)};
}

std::string tool_name(const PyMcpToolInfo& self) { return self.record.name; }
std::string tool_description(const PyMcpToolInfo& self) { return self.record.description; }

Result<PyRef, ErrorValue> tool_input_schema(const PyMcpToolInfo& self) {
  return json_bridge::to_py(self.record.input_schema);
}

Result<PyMcpToolInfo, ErrorValue> tool_from_json(std::string json_str) {
  return record_from_text<PyMcpToolInfo, McpToolInfo>(json_str);
}

std::string tool_repr(const PyMcpToolInfo& self) {
  return fmt::format("McpCanonicalToolInfo(name='{}', description='{}')", self.record.name,
                     self.record.description);
}

// --- resource -----------------------------------------------------------------------

PyMcpResourceInfo make_resource(std::string uri, std::string name, std::optional<std::string> description,
                                std::optional<std::string> mime_type) {
  return PyMcpResourceInfo{McpResourceInfo{std::move(uri), std::move(name), std::move(description),
                                           std::move(mime_type)}};
}

std::string resource_uri(const PyMcpResourceInfo& self) { return self.record.uri; }
std::string resource_name(const PyMcpResourceInfo& self) { return self.record.name; }
std::optional<std::string> resource_description(const PyMcpResourceInfo& self) { return self.record.description; }
std::optional<std::string> resource_mime_type(const PyMcpResourceInfo& self) { return self.record.mime_type; }

Result<PyMcpResourceInfo, ErrorValue> resource_from_json(std::string json_str) {
  return record_from_text<PyMcpResourceInfo, McpResourceInfo>(json_str);
}

std::string resource_repr(const PyMcpResourceInfo& self) {
  return fmt::format("McpCanonicalResourceInfo(uri='{}', name='{}')", self.record.uri, self.record.name);
}

// --- capability set -----------------------------------------------------------------

PyMcpServerCapabilities make_capabilities(BoolArg tools, BoolArg tools_list_changed, BoolArg resources,
                                          BoolArg resources_list_changed, BoolArg resources_subscribe,
                                          BoolArg prompts, BoolArg prompts_list_changed, BoolArg logging,
                                          BoolArg completions, BoolArg elicitation) {
  ServerCapabilities caps;
  // A sub-flag lives inside its entry: without the entry it is not kept.
  if (tools) caps.tools = ::verided::mcp::ListChanged{tools_list_changed};
  if (resources) caps.resources = ::verided::mcp::ResourcesCapability{resources_list_changed, resources_subscribe};
  if (prompts) caps.prompts = ::verided::mcp::ListChanged{prompts_list_changed};
  caps.logging = logging;
  caps.completions = completions;
  caps.elicitation = elicitation;
  return PyMcpServerCapabilities{caps};
}

bool has_tools(const PyMcpServerCapabilities& self) { return self.record.tools.has_value(); }
bool has_resources(const PyMcpServerCapabilities& self) { return self.record.resources.has_value(); }
bool has_prompts(const PyMcpServerCapabilities& self) { return self.record.prompts.has_value(); }
bool has_logging(const PyMcpServerCapabilities& self) { return self.record.logging; }
bool has_completions(const PyMcpServerCapabilities& self) { return self.record.completions; }
bool has_elicitation(const PyMcpServerCapabilities& self) { return self.record.elicitation; }

Result<PyMcpServerCapabilities, ErrorValue> capabilities_from_json(std::string json_str) {
  return record_from_text<PyMcpServerCapabilities, ServerCapabilities>(json_str);
}

std::string capabilities_repr(const PyMcpServerCapabilities& self) {
  const ServerCapabilities& c = self.record;
  return fmt::format(
      "McpCanonicalServerCapabilities(tools={}, resources={}, prompts={}, logging={}, completions={}, "
      "elicitation={})",
      c.tools.has_value(), c.resources.has_value(), c.prompts.has_value(), c.logging, c.completions, c.elicitation);
}

// --- server -------------------------------------------------------------------------

PyMcpServerInfo make_server(std::string name, std::string version,
                            std::optional<PyMcpServerCapabilities> capabilities) {
  ServerCapabilities caps = capabilities ? capabilities->record : ServerCapabilities{};
  return PyMcpServerInfo{ServerInfo{std::move(name), std::move(version), std::move(caps)}};
}

std::string server_name(const PyMcpServerInfo& self) { return self.record.name; }
std::string server_version(const PyMcpServerInfo& self) { return self.record.version; }
PyMcpServerCapabilities server_capabilities(const PyMcpServerInfo& self) {
  return PyMcpServerCapabilities{self.record.capabilities};
}

Result<PyMcpServerInfo, ErrorValue> server_from_json(std::string json_str) {
  return record_from_text<PyMcpServerInfo, ServerInfo>(json_str);
}

std::string server_repr(const PyMcpServerInfo& self) {
  return fmt::format("McpCanonicalServerInfo(name='{}', version='{}')", self.record.name, self.record.version);
}

}  // namespace
}  // namespace canonical_ops

}  // namespace verided::py::mcp_bindings

namespace verided::py {

using namespace mcp_bindings;
using namespace mcp_bindings::canonical_ops;

ClassDef<PyMcpToolInfo> PyClass<PyMcpToolInfo>::define() {
  return ClassDef<PyMcpToolInfo>("verided._verided.McpCanonicalToolInfo", kToolDoc)
      .constructor<&make_tool>({"name", arg("description", std::string()), arg("input_schema", none)})
      .getter<&tool_name>("name")
      .getter<&tool_description>("description")
      .getter<&tool_input_schema>("input_schema")
      .method<&record_text<PyMcpToolInfo>>("to_json", kToJsonDoc)
      .static_method<&tool_from_json>("from_json", kFromJsonDoc, {"json_str"})
      .method<&record_dict<PyMcpToolInfo>>("to_dict", kToDictDoc)
      .repr<&tool_repr>()
      .equality<>();
}

ClassDef<PyMcpResourceInfo> PyClass<PyMcpResourceInfo>::define() {
  return ClassDef<PyMcpResourceInfo>("verided._verided.McpCanonicalResourceInfo", kResourceDoc)
      .constructor<&make_resource>({"uri", "name", arg("description", none), arg("mime_type", none)})
      .getter<&resource_uri>("uri")
      .getter<&resource_name>("name")
      .getter<&resource_description>("description")
      .getter<&resource_mime_type>("mime_type")
      .method<&record_text<PyMcpResourceInfo>>("to_json", kToJsonDoc)
      .static_method<&resource_from_json>("from_json", kFromJsonDoc, {"json_str"})
      .method<&record_dict<PyMcpResourceInfo>>("to_dict", kToDictDoc)
      .repr<&resource_repr>()
      .equality<>();
}

ClassDef<PyMcpServerCapabilities> PyClass<PyMcpServerCapabilities>::define() {
  return ClassDef<PyMcpServerCapabilities>("verided._verided.McpCanonicalServerCapabilities", kCapabilitiesDoc)
      .constructor<&make_capabilities>({arg("tools", false), arg("tools_list_changed", false),
                                        arg("resources", false), arg("resources_list_changed", false),
                                        arg("resources_subscribe", false), arg("prompts", false),
                                        arg("prompts_list_changed", false), arg("logging", false),
                                        arg("completions", false), arg("elicitation", false)})
      .method<&has_tools>("has_tools", "Whether the server has tools capability.")
      .method<&has_resources>("has_resources",
                               "Whether the server has resources capability.")
      .method<&has_prompts>("has_prompts", "Whether the server has prompts capability.")
      .method<&has_logging>("has_logging", "Whether the server has logging capability.")
      .method<&has_completions>("has_completions",
                                 "Whether the server has completions capability.")
      .method<&has_elicitation>("has_elicitation",
                                 "Whether the server has elicitation capability.")
      .method<&record_text<PyMcpServerCapabilities>>("to_json", kToJsonDoc)
      .static_method<&capabilities_from_json>("from_json", kFromJsonDoc, {"json_str"})
      .repr<&capabilities_repr>()
      .equality<>();
}

ClassDef<PyMcpServerInfo> PyClass<PyMcpServerInfo>::define() {
  return ClassDef<PyMcpServerInfo>("verided._verided.McpCanonicalServerInfo", kServerDoc)
      .constructor<&make_server>({"name", "version", arg("capabilities", none)})
      .getter<&server_name>("name")
      .getter<&server_version>("version")
      .getter<&server_capabilities>("capabilities")
      .method<&record_text<PyMcpServerInfo>>("to_json", kToJsonDoc)
      .static_method<&server_from_json>("from_json", kFromJsonDoc, {"json_str"})
      .repr<&server_repr>()
      .equality<>();
}

}  // namespace verided::py
