/*
 * Exposes the agent layer's tool records to Python as ToolParam, ToolDef and ToolRegistry. Each
 * PyClass define() at the end binds the free functions above it, which take the C++ value as
 * `self` and return plain values or an ErrorValue. Data flows one way: parameters are built first,
 * moved into a definition together with a wrapped Python handler, and the definition is then
 * handed to a registry. Names given for a parameter type are reduced to one schema name on the way
 * in, so later readers see only that form. Failures come back as std::unexpected values.
 */
#include "bindings/python/pellix/tools.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/pellix/py_tool_handler.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace tf = ::verided::core::text_forms;

namespace tools_ops {
namespace {

constexpr const char kToolParamDoc[] =
    "A tool parameter definition.\n"
    "\n"
    "Args:\n"
    "    name: The parameter name.\n"
    "    param_type: The parameter type: \"string\", \"integer\", \"float\", \"bool\",\n"
    "        \"object\" or \"array\".\n"
    "    description: An optional description of the parameter.\n"
    "    required: Whether the parameter is required (default False).\n"
    "\n"
    "Example::\n"
    "\n"
    "    param = ToolParam(\"query\", \"string\", \"The search query\", required=True)";

// The example leaves out the parameter type and description, which works because the ToolParam
// constructor defaults them to "string" and none.
constexpr const char kToolDefDoc[] =
    "A tool definition that can be registered with an agent or tool registry.\n"
    "\n"
    "Args:\n"
    "    name: The unique tool name.\n"
    "    description: What the tool does.\n"
    "    handler: A Python callable that receives a dict of arguments and should return a\n"
    "        value.\n"
    "    params: An optional list of ToolParam definitions.\n"
    "\n"
    "Example::\n"
    "\n"
    "    def search(args):\n"
    "        return {\"results\": []}\n"
    "\n"
    "    tool = ToolDef(\"search\", \"Search the web\", search, [ToolParam(\"query\", required=True)])";

constexpr const char kToolRegistryDoc[] =
    "A registry of tool definitions keyed by name.\n"
    "\n"
    "Example::\n"
    "\n"
    "    registry = ToolRegistry()\n"
    "    registry.register(ToolDef(\"echo\", \"Echo the input\", lambda args: args))\n"
    "    assert registry.count() == 1\n"
    "    assert \"echo\" in registry.list_tools()";

struct ToolTypeAlias {
  std::string_view name;
  agent::ToolParamKind kind;
};

// Ten accepted spellings for six kinds. Matching is exact and case-sensitive, so "int" is known
// but "Int" is refused. A new spelling needs a row here, and the array size in the declaration
// must grow with it.
constexpr std::array<ToolTypeAlias, 10> kToolTypeAliases{{
    {"string", agent::ToolParamKind::String},
    {"integer", agent::ToolParamKind::Integer},
    {"int", agent::ToolParamKind::Integer},
    {"number", agent::ToolParamKind::Number},
    {"float", agent::ToolParamKind::Number},
    {"boolean", agent::ToolParamKind::Boolean},
    {"bool", agent::ToolParamKind::Boolean},
    {"object", agent::ToolParamKind::Object},
    {"array", agent::ToolParamKind::Array},
    {"list", agent::ToolParamKind::Array},
}};

// Scans the table from the top and returns the first match, so a repeated spelling would take the
// kind of its earlier row. Unknown text gives nullopt, which make_tool_param turns into an error.
std::optional<agent::ToolParamKind> tool_param_kind(std::string_view name) {
  for (const auto& alias : kToolTypeAliases)
    if (alias.name == name) return alias.kind;
  return std::nullopt;
}

// ---- ToolParam

std::expected<PyToolParam, ErrorValue> make_tool_param(std::string name, std::string param_type,
                                                       std::optional<std::string> description, BoolArg required) {
  // Resolved before anything is moved, since the error text below still quotes the caller's
  // spelling.
  auto kind = tool_param_kind(param_type);
  if (!kind) return std::unexpected(value_error("unknown param type: " + tf::string_debug(param_type)));
  agent::ToolParameter param;
  param.name = std::move(name);
  // Stores the schema name of the kind and not the text that was passed. "int" and "integer" both
  // resolve to Integer, so the two parameters read back the same param_type.
  param.type = std::string(agent::schema_type(*kind));
  param.description = std::move(description);
  param.required = required.value;
  return PyToolParam{std::move(param)};
}

std::string param_name(const PyToolParam& self) { return self.param.name; }
std::string param_type(const PyToolParam& self) { return self.param.type; }
// An absent description stays absent and reaches Python as none, distinct from an empty text.
std::optional<std::string> param_description(const PyToolParam& self) { return self.param.description; }
bool param_required(const PyToolParam& self) { return self.param.required; }

// Prints the flag as lowercase "true" or "false", unlike Python's own True and False, and leaves
// the description out. The result is a display form, not an expression to evaluate.
std::string param_repr(const PyToolParam& self) {
  return fmt::format("ToolParam({}, {}, required={})", tf::string_debug(self.param.name),
                     tf::string_debug(self.param.type), self.param.required ? "true" : "false");
}

// ---- ToolDef

std::expected<PyToolDef, ErrorValue> make_tool_def(std::string name, std::string description, PyRef handler,
                                                   std::optional<std::vector<PyToolParam>> params) {
  // The tool loop calls handlers on a blocking worker and never awaits what they return.
  if (auto sync = refuse_async_callable(handler.get(), "handler", async_refusal_reason("the agent's tool executor"));
      !sync)
    return std::unexpected(std::move(sync.error()));
  // Reached only once the handler has been accepted, so a refused async callable leaves no
  // half-built definition behind.
  agent::ToolDef tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  // Omitting `params` and passing an empty list have the same result: a tool with no parameters.
  if (params) {
    tool.parameters.reserve(params->size());
    // The vector belongs to this call, so its elements can be moved out without touching the
    // Python ToolParam objects they came from. List order is kept, and repeated parameter names
    // are not looked for here.
    for (auto& param : *params) tool.parameters.push_back(std::move(param.param));
  }
  // get() lends the pointer without handing over the reference. The `handler` argument keeps the
  // callable alive only until this function returns, so the wrapper has to hold a reference of its
  // own for later calls.
  tool.handler = make_py_tool_handler(handler.get());
  return PyToolDef{std::move(tool)};
}

std::string def_name(const PyToolDef& self) { return self.tool.name; }
std::string def_description(const PyToolDef& self) { return self.tool.description; }
std::uint64_t def_param_count(const PyToolDef& self) { return self.tool.parameters.size(); }

// Builds the schema as JSON and converts it on each call, so nothing is cached in the definition.
// A null result means that the conversion left a Python exception set, which pending_error()
// passes on.
std::expected<PyRef, ErrorValue> def_openai_schema(const PyToolDef& self) {
  PyRef dict = json_value_to_py(self.tool.to_openai_schema());
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Same path as def_openai_schema, including the null check; only the schema layout differs. A
// change to the error handling of one belongs in both.
std::expected<PyRef, ErrorValue> def_anthropic_schema(const PyToolDef& self) {
  PyRef dict = json_value_to_py(self.tool.to_anthropic_schema());
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string def_repr(const PyToolDef& self) {
  return fmt::format("ToolDef({}, params={})", tf::string_debug(self.tool.name), self.tool.parameters.size());
}

// ---- ToolRegistry

PyToolRegistry make_tool_registry() { return PyToolRegistry{}; }

// Takes the definition as const, so registering cannot empty the Python ToolDef, and one ToolDef
// can go into several registries.
void registry_register(PyToolRegistry& self, const PyToolDef& tool) { self.registry.register_tool(tool.tool); }

// find() lends a pointer into the registry. The definition is copied before returning, so the
// Python result does not depend on the registry staying alive or unchanged. An unknown name gives
// none, not an error.
std::optional<PyToolDef> registry_get(const PyToolRegistry& self, std::string name) {
  const agent::ToolDef* found = self.registry.find(name);
  if (found == nullptr) return std::nullopt;
  return PyToolDef{*found};
}

// Copies just the names, in the order in which the registry lists its tools. An empty registry
// gives an empty list.
std::vector<std::string> registry_list_tools(const PyToolRegistry& self) {
  std::vector<std::string> names;
  for (const auto& tool : self.registry.list_tools()) names.push_back(tool.name);
  return names;
}

std::uint64_t registry_count(const PyToolRegistry& self) { return self.registry.size(); }

std::string registry_repr(const PyToolRegistry& self) {
  return fmt::format("ToolRegistry(count={})", self.registry.size());
}

}  // namespace
}  // namespace tools_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The argument names stand in the order of make_tool_param's parameters and must stay so. With the
// defaults, ToolParam("query") is an optional string parameter without a description. Only getters
// are bound, which keeps the object unchanged after construction.
ClassDef<pellix::PyToolParam> PyClass<pellix::PyToolParam>::define() {
  using namespace pellix;
  using namespace pellix::tools_ops;
  return ClassDef<PyToolParam>("ToolParam", kToolParamDoc)
      .constructor<&make_tool_param>(
          {"name", arg("param_type", "string"), arg("description", none), arg("required", false)})
      .getter<&param_name>("name", "The parameter name.")
      .getter<&param_type>("param_type", "The parameter type as a string.")
      .getter<&param_description>("description", "The parameter description.")
      .getter<&param_required>("required", "Whether the parameter is required.")
      .repr<&param_repr>();
}

// Neither the handler nor the parameter list can be read back from Python: just the parameter
// count and the two schemas are bound. There are no setters, so a changed tool means a new
// ToolDef.
ClassDef<pellix::PyToolDef> PyClass<pellix::PyToolDef>::define() {
  using namespace pellix;
  using namespace pellix::tools_ops;
  return ClassDef<PyToolDef>("ToolDef", kToolDefDoc)
      .constructor<&make_tool_def>({"name", "description", "handler", arg("params", none)})
      .getter<&def_name>("name", "The tool name.")
      .getter<&def_description>("description", "The tool description.")
      .getter<&def_param_count>("param_count", "The number of parameters.")
      .method<&def_openai_schema>("to_openai_schema", "Generate the OpenAI function-calling schema for this tool.")
      .method<&def_anthropic_schema>("to_anthropic_schema", "Generate the Anthropic tool schema for this tool.")
      .repr<&def_repr>();
}

// register is the one bound method that takes the registry as non-const; the others read it. No
// removal is bound, so the count never falls through this class.
ClassDef<pellix::PyToolRegistry> PyClass<pellix::PyToolRegistry>::define() {
  using namespace pellix;
  using namespace pellix::tools_ops;
  return ClassDef<PyToolRegistry>("ToolRegistry", kToolRegistryDoc)
      .constructor<&make_tool_registry>()
      .method<&registry_register>("register",
                                  "Register a tool definition. Replaces any existing tool with the same name.",
                                  {"tool"})
      .method<&registry_get>("get", "Look up a tool by name.", {"name"})
      .method<&registry_list_tools>("list_tools", "List all registered tool names.")
      .method<&registry_count>("count", "Number of registered tools.")
      .repr<&registry_repr>();
}

}  // namespace verided::py
