// McpServerCapabilities, McpServerInfo, McpToolInfo and McpResourceInfo of the agent area.
#include "bindings/python/pellix/mcp_info.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/mcp/json_bridge.hpp"

namespace verided::py::pellix {

namespace mcp = ::verided::mcp;

namespace mcp_info_ops {
namespace {

namespace json_bridge = ::verided::py::mcp_bindings::json_bridge;

// The attribute names listed here are the constructor arguments and getter names registered in
// define(), so a new capability has to be added in the text, in make_capabilities, in a getter and
// in the repr.
constexpr const char kCapabilitiesDoc[] =
    "Capabilities advertised by an MCP server.\n"
    "\n"
    "Every dimension of the protocol's server capability record can be built and read\n"
    "through this class; there is no server-side-only subset.\n"
    "\n"
    "Attributes:\n"
    "    tools: The server offers tools.\n"
    "    resources: The server offers resources.\n"
    "    prompts: The server offers prompts.\n"
    "    logging: The server emits ``notifications/message`` and honours ``logging/setLevel``.\n"
    "    completions: The server answers ``completion/complete``.\n"
    "    elicitation: The server may issue ``elicitation/create`` requests to the client.";

constexpr const char kServerInfoDoc[] =
    "Information about an MCP server, returned by the initialize handshake.\n"
    "\n"
    "Attributes:\n"
    "    name: The name of the MCP server.\n"
    "    version: The version of the MCP server.\n"
    "    capabilities: Supported capabilities.";

constexpr const char kToolInfoDoc[] =
    "Information about a tool available on an MCP server.\n"
    "\n"
    "Attributes:\n"
    "    name: The tool name.\n"
    "    description: Description of what the tool does.\n"
    "    input_schema: JSON Schema for tool input parameters, as a Python dict.";

constexpr const char kResourceInfoDoc[] =
    "Information about a resource available on an MCP server.\n"
    "\n"
    "Attributes:\n"
    "    uri: The resource URI.\n"
    "    name: Human-readable name.\n"
    "    description: Description of the resource.\n"
    "    mime_type: MIME type of the resource content.";

// Gives lower-case words, so the repr reads tools=true and not Python's True. The pointers refer
// to string literals, which live for the whole program, so callers need not copy them.
const char* flag(bool on) { return on ? "true" : "false"; }

// ---- McpServerCapabilities

PyAgentMcpServerCapabilities make_capabilities(BoolArg tools, BoolArg resources, BoolArg prompts, BoolArg logging,
                                               BoolArg completions, BoolArg elicitation) {
  // The record stores capabilities in two ways. Tools, resources and prompts are sub-records whose
  // presence is the flag, so true creates a default one and false leaves it empty; the other three
  // are plain booleans. McpServerCapabilities(tools=True) thus fills tools alone and prints
  // tools=true followed by five false values.
  mcp::ServerCapabilities caps;
  if (tools) caps.tools.emplace();
  if (resources) caps.resources.emplace();
  if (prompts) caps.prompts.emplace();
  caps.logging = logging;
  caps.completions = completions;
  caps.elicitation = elicitation;
  return {std::move(caps)};
}

// Reports presence only. Any settings inside the sub-record are not visible from Python through
// this class.
bool cap_tools(const PyAgentMcpServerCapabilities& self) { return self.record.tools.has_value(); }
bool cap_resources(const PyAgentMcpServerCapabilities& self) { return self.record.resources.has_value(); }
bool cap_prompts(const PyAgentMcpServerCapabilities& self) { return self.record.prompts.has_value(); }
bool cap_logging(const PyAgentMcpServerCapabilities& self) { return self.record.logging; }
bool cap_completions(const PyAgentMcpServerCapabilities& self) { return self.record.completions; }
bool cap_elicitation(const PyAgentMcpServerCapabilities& self) { return self.record.elicitation; }

std::string cap_repr(const PyAgentMcpServerCapabilities& self) {
  const auto& c = self.record;
  // The first piece has to be a std::string: a literal plus the pointer from flag would be an
  // addition of two pointers, which does not compile. Everything after it then appends to that
  // string.
  return std::string("McpServerCapabilities(tools=") + flag(c.tools.has_value()) +
         ", resources=" + flag(c.resources.has_value()) + ", prompts=" + flag(c.prompts.has_value()) +
         ", logging=" + flag(c.logging) + ", completions=" + flag(c.completions) +
         ", elicitation=" + flag(c.elicitation) + ")";
}

// ---- McpServerInfo

PyAgentMcpServerInfo make_server_info(std::string name, std::string version,
                                      std::optional<PyAgentMcpServerCapabilities> capabilities) {
  // Starts from a default record, so when no capabilities are passed the field keeps whatever
  // ServerInfo gives it by default.
  mcp::ServerInfo info;
  info.name = std::move(name);
  info.version = std::move(version);
  // Unwraps the Python-facing holder, since the native record stores the bare capabilities. The
  // parameter is this function's own value, so it can be moved from.
  if (capabilities) info.capabilities = std::move(capabilities->record);
  return {std::move(info)};
}

std::string server_name(const PyAgentMcpServerInfo& self) { return self.record.name; }
std::string server_version(const PyAgentMcpServerInfo& self) { return self.record.version; }
// Returns a capabilities object in every case, even when the constructor was given None, so Python
// callers need no None check. It is a copy in a new wrapper, so two reads are two distinct
// objects.
PyAgentMcpServerCapabilities server_capabilities(const PyAgentMcpServerInfo& self) {
  return {self.record.capabilities};
}
// Leaves the capabilities out; they have a repr of their own through the capabilities getter.
std::string server_repr(const PyAgentMcpServerInfo& self) {
  return "McpServerInfo(name='" + self.record.name + "', version='" + self.record.version + "')";
}

// ---- McpToolInfo

Result<PyAgentMcpToolInfo, ErrorValue> make_tool_info(std::string name, std::string description,
                                                      std::optional<PyRef> input_schema) {
  // The schema begins as an empty JSON object, so a tool built without one reads back as {} and
  // not as None.
  mcp::McpToolInfo tool{std::move(name), std::move(description), core::json::Json(core::json::JsonObject{})};
  // Both tests are needed. The optional covers an omitted argument, and since a PyRef can refer to
  // any Python object, an explicit None may arrive as a present reference to Py_None. Without the
  // second test that None would be converted and would replace the empty object.
  if (input_schema && input_schema->get() != Py_None) {
    auto schema = json_bridge::from_py(input_schema->get(), "invalid JSON: ");
    // Returns the converter's error unchanged, with the prefix passed above. The half-built tool
    // is a local and goes away with it.
    if (!schema) return std::unexpected(std::move(schema.error()));
    // Stores a JSON value, not a reference to the caller's object, so changing the dict afterwards
    // has no effect on the tool.
    tool.input_schema = std::move(*schema);
  }
  return PyAgentMcpToolInfo{std::move(tool)};
}

std::string tool_name(const PyAgentMcpToolInfo& self) { return self.record.name; }
std::string tool_description(const PyAgentMcpToolInfo& self) { return self.record.description; }
// Converts the stored JSON afresh on each read, which is why the getter can fail and returns a
// Result. The object handed out is new each time, so edits to it do not reach the record.
Result<PyRef, ErrorValue> tool_input_schema(const PyAgentMcpToolInfo& self) {
  return json_bridge::to_py(self.record.input_schema);
}
// Prints name and description but not the schema, so whether one was given cannot be told from
// this text.
std::string tool_repr(const PyAgentMcpToolInfo& self) {
  return "McpToolInfo(name='" + self.record.name + "', description='" + self.record.description + "')";
}

// ---- McpResourceInfo

PyAgentMcpResourceInfo make_resource_info(std::string uri, std::string name, std::string description,
                                          std::optional<std::string> mime_type) {
  // The braces fill the record by position: uri, name, description, mime_type. The first three
  // arrive as strings, so a changed order would still compile. The description is present in each
  // record made here, even when it is empty.
  return {mcp::McpResourceInfo{std::move(uri), std::move(name), std::move(description), std::move(mime_type)}};
}

std::string resource_uri(const PyAgentMcpResourceInfo& self) { return self.record.uri; }
std::string resource_name(const PyAgentMcpResourceInfo& self) { return self.record.name; }
std::string resource_description(const PyAgentMcpResourceInfo& self) {
  // The record's description is optional, but the Python attribute is a plain string: a missing
  // description reads as an empty one, so the two cannot be told apart here.
  return self.record.description.value_or(std::string());
}
// Keeps the difference that the description getter drops: a missing MIME type comes back as None,
// an empty one as an empty string.
std::optional<std::string> resource_mime_type(const PyAgentMcpResourceInfo& self) { return self.record.mime_type; }
std::string resource_repr(const PyAgentMcpResourceInfo& self) {
  return "McpResourceInfo(uri='" + self.record.uri + "', name='" + self.record.name + "')";
}

}  // namespace
}  // namespace mcp_info_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyAgentMcpServerCapabilities> PyClass<pellix::PyAgentMcpServerCapabilities>::define() {
  using namespace pellix;
  using namespace pellix::mcp_info_ops;  // NOLINT: scoped to this definition
  // With every argument defaulting to false, McpServerCapabilities() is valid and advertises
  // nothing. The six names are matched by position to six parameters of the same type, so a
  // swapped pair would compile and set the wrong flag; keep this order equal to that of
  // make_capabilities.
  return ClassDef<PyAgentMcpServerCapabilities>("McpServerCapabilities", kCapabilitiesDoc)
      .constructor<&make_capabilities>({arg("tools", false), arg("resources", false), arg("prompts", false),
                                        arg("logging", false), arg("completions", false),
                                        arg("elicitation", false)})
      .getter<&cap_tools>("tools", "Whether the server supports tools.")
      .getter<&cap_resources>("resources", "Whether the server supports resources.")
      .getter<&cap_prompts>("prompts", "Whether the server supports prompts.")
      .getter<&cap_logging>("logging", "Whether the server supports logging.")
      .getter<&cap_completions>("completions", "Whether the server supports argument completion.")
      .getter<&cap_elicitation>("elicitation", "Whether the server may issue `elicitation/create` requests.")
      .repr<&cap_repr>();
}

ClassDef<pellix::PyAgentMcpServerInfo> PyClass<pellix::PyAgentMcpServerInfo>::define() {
  using namespace pellix;
  using namespace pellix::mcp_info_ops;  // NOLINT: scoped to this definition
  // Name and version must be given; capabilities may be left out, and the None default arrives in
  // make_server_info as an empty optional.
  return ClassDef<PyAgentMcpServerInfo>("McpServerInfo", kServerInfoDoc)
      .constructor<&make_server_info>({"name", "version", arg("capabilities", none)})
      .getter<&server_name>("name", "The name of the MCP server.")
      .getter<&server_version>("version", "The version of the MCP server.")
      .getter<&server_capabilities>("capabilities", "Supported capabilities.")
      .repr<&server_repr>();
}

ClassDef<pellix::PyAgentMcpToolInfo> PyClass<pellix::PyAgentMcpToolInfo>::define() {
  using namespace pellix;
  using namespace pellix::mcp_info_ops;  // NOLINT: scoped to this definition
  // The description defaults to an empty string and not to none because make_tool_info takes a
  // plain std::string, which has no missing state. The schema can be left out, and then the empty
  // object applies.
  return ClassDef<PyAgentMcpToolInfo>("McpToolInfo", kToolInfoDoc)
      .constructor<&make_tool_info>({"name", arg("description", std::string()), arg("input_schema", none)})
      .getter<&tool_name>("name", "The tool name.")
      .getter<&tool_description>("description", "Description of what the tool does.")
      .getter<&tool_input_schema>("input_schema", "JSON Schema for tool input parameters, as a Python dict.")
      .repr<&tool_repr>();
}

ClassDef<pellix::PyAgentMcpResourceInfo> PyClass<pellix::PyAgentMcpResourceInfo>::define() {
  using namespace pellix;
  using namespace pellix::mcp_info_ops;  // NOLINT: scoped to this definition
  // Here the description is required, unlike the one of McpToolInfo; only mime_type can be left
  // out.
  return ClassDef<PyAgentMcpResourceInfo>("McpResourceInfo", kResourceInfoDoc)
      .constructor<&make_resource_info>({"uri", "name", "description", arg("mime_type", none)})
      .getter<&resource_uri>("uri", "The resource URI.")
      .getter<&resource_name>("name", "Human-readable name.")
      .getter<&resource_description>("description", "Description of the resource.")
      .getter<&resource_mime_type>("mime_type", "MIME type of the resource content.")
      .repr<&resource_repr>();
}

}  // namespace verided::py
