/*
 * Runs tools on model-supplied arguments and describes them to models. A call passes through
 * `invoke`, which checks the JSON, shapes it into a map of named values and awaits the tool's
 * handler. Both provider schemas come from one parameter builder, and the definition handed to the
 * model layer is cut out of the OpenAI form. The registry stores each tool beside its ready-made
 * definition under the same name, so listing definitions rebuilds no schema.
 */
#include "pellix/agent/tools.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace verided::pellix::agent {

// `arguments` is taken by value and so lives in the coroutine, but the tool itself is reached
// through `this`: it must stay alive until the task has finished.
async::Task<ToolOutcome> ToolDef::invoke(core::json::Json arguments) const {
  // Arguments become Values, which hold integers within 64 bits: a wider one is refused
  // naming its field rather than handed over rounded to a double.
  if (auto path = core::json::wide_integer_path(arguments)) {
    // An empty path means the arguments are themselves the integer, and the text then reads
    // "argument value is an integer"; otherwise the field is named.
    co_return std::unexpected(llm::AgentError::tool_execution(fmt::format(
        "argument {} is an integer outside the 64-bit range -9223372036854775808 to 9223372036854775807, which "
        "tool arguments hold: pass it as a string",
        path->empty() ? std::string("value") : "field '" + *path + "'")));
  }
  core::Value value = core::Value::from_json(arguments);
  core::ValueMap input;
  if (value.is_object()) {
    input = std::move(value.as_object());
  } else {
    // Handlers always get a map, so arguments that are no object are stored under one key: a bare
    // 5 arrives as {"input": 5}.
    input.insert("input", std::move(value));
  }
  auto running = handler(std::move(input));
  co_return co_await std::move(running);
}

std::string_view schema_type(ToolParamKind kind) {
  switch (kind) {
    case ToolParamKind::String: return "string";
    case ToolParamKind::Integer: return "integer";
    case ToolParamKind::Number: return "number";
    case ToolParamKind::Boolean: return "boolean";
    case ToolParamKind::Object: return "object";
    case ToolParamKind::Array: return "array";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "string";
}

namespace {

// {"type":"object","properties":{..},"required":[..]} of the parameters, with or without
// the allowed values.
core::json::Json parameters_schema(const std::vector<ToolParameter>& parameters, bool with_enum) {
  using core::json::Json;
  using core::json::JsonObject;
  // `required` is written even when empty and follows the order of the parameters.
  JsonObject properties;
  Json::Array required;
  for (const auto& p : parameters) {
    JsonObject property{{"type", Json(p.type)}};
    if (p.description) property.insert("description", Json(*p.description));
    if (with_enum && p.allowed_values) {
      Json::Array values(p.allowed_values->begin(), p.allowed_values->end());
      property.insert("enum", Json(std::move(values)));
    }
    properties.insert(p.name, Json(std::move(property)));
    if (p.required) required.emplace_back(p.name);
  }
  return Json(JsonObject{{"type", Json("object")},
                         {"properties", Json(std::move(properties))},
                         {"required", Json(std::move(required))}});
}

}  // namespace

core::json::Json ToolDef::to_openai_schema() const {
  using core::json::Json;
  using core::json::JsonObject;
  return Json(JsonObject{{"type", Json("function")},
                         {"function", Json(JsonObject{{"name", Json(name)},
                                                      {"description", Json(description)},
                                                      {"parameters", parameters_schema(parameters, true)}})}});
}

// Allowed values are left out here, so a parameter that has them shows just its type and
// description.
core::json::Json ToolDef::to_anthropic_schema() const {
  using core::json::Json;
  using core::json::JsonObject;
  return Json(JsonObject{{"name", Json(name)},
                         {"description", Json(description)},
                         {"input_schema", parameters_schema(parameters, false)}});
}

llm::ToolDef ToolDef::llm_definition() const {
  core::json::Json schema = to_openai_schema();
  // Both lookups are dereferenced unchecked, which holds because `to_openai_schema` always sets
  // "function" and "parameters". Allowed values are therefore part of this definition.
  core::json::Json parameters = *schema.find("function")->find("parameters");
  return llm::ToolDef{name, description, std::move(parameters)};
}

// Registering a name again replaces the tool and its definition together, keeping the two maps in
// step. The definition is built and the key copied first, because the last step moves `tool` away,
// name included.
void ToolRegistry::register_tool(ToolDef tool) {
  definitions_.insert_or_assign(tool.name, tool.llm_definition());
  std::string key = tool.name;
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

// The result points into the registry, which keeps ownership; an unknown name gives null.
const ToolDef* ToolRegistry::find(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : &it->second;
}

std::vector<llm::ToolDef> ToolRegistry::llm_definitions() const {
  std::vector<llm::ToolDef> out;
  out.reserve(definitions_.size());
  for (const auto& [name, definition] : definitions_) out.push_back(definition);
  return out;
}

std::vector<ToolDef> ToolRegistry::list_tools() const {
  std::vector<ToolDef> out;
  if (tools_.empty()) return out;
  // Room for at least four: 2 tools reserve 4 places, 9 reserve 9. The list holds copies, so
  // changing them leaves the registry as it is.
  out.reserve(std::max<std::size_t>(4, tools_.size()));
  for (const auto& [name, tool] : tools_) out.push_back(tool);
  return out;
}

}  // namespace verided::pellix::agent
