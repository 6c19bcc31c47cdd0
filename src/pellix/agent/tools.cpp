#include "pellix/agent/tools.hpp"

#include <utility>

namespace verided::pellix::agent {

async::Task<ToolOutcome> ToolDef::invoke(core::json::Json arguments) const {
  core::Value value = core::Value::from_json(arguments);
  core::ValueMap input;
  if (value.is_object()) {
    input = std::move(value.as_object());
  } else {
    input.insert("input", std::move(value));
  }
  auto running = handler(std::move(input));
  co_return co_await std::move(running);
}

core::json::Json ToolDef::to_openai_schema() const {
  using core::json::Json;
  using core::json::JsonObject;
  std::vector<JsonObject::Member> properties;
  Json::Array required;
  for (const auto& p : parameters) {
    properties.emplace_back(
        p.name, Json(JsonObject{{"type", Json(p.type)}, {"description", Json(p.description)}}));
    if (p.required) required.emplace_back(p.name);
  }
  Json schema(JsonObject{{"type", Json("object")},
                         {"properties", Json(JsonObject::from_members(std::move(properties)))},
                         {"required", Json(std::move(required))}});
  return Json(JsonObject{{"type", Json("function")},
                         {"function", Json(JsonObject{{"name", Json(name)},
                                                      {"description", Json(description)},
                                                      {"parameters", schema}})}});
}

llm::ToolDef ToolDef::llm_definition() const {
  core::json::Json schema = to_openai_schema();
  core::json::Json parameters = *schema.find("function")->find("parameters");
  return llm::ToolDef{name, description, std::move(parameters)};
}

void ToolRegistry::register_tool(ToolDef tool) {
  std::string key = tool.name;
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

const ToolDef* ToolRegistry::find(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : &it->second;
}

std::vector<llm::ToolDef> ToolRegistry::llm_definitions() const {
  std::vector<llm::ToolDef> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(tool.llm_definition());
  return out;
}

}  // namespace verided::pellix::agent
