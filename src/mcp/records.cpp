#include "mcp/records.hpp"

#include <fmt/format.h>

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

std::string kind_text(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Json::Kind::Int:
    case Json::Kind::UInt: return fmt::format("integer `{}`", v.dump());
    case Json::Kind::Float: return fmt::format("floating point `{}`", v.dump());
    case Json::Kind::String: return fmt::format("string \"{}\"", v.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_text(v), expected);
}

// The member under `key` or its alternative name; both present is a duplicate.
Result<const Json*, std::string> aliased(const JsonObject& object, std::string_view key, std::string_view alias) {
  const Json* a = object.find(key);
  const Json* b = object.find(alias);
  if (a != nullptr && b != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", key));
  return a != nullptr ? a : b;
}

Result<bool, std::string> flag(const JsonObject& object, std::string_view key, std::string_view alias) {
  auto member = alias.empty() ? Result<const Json*, std::string>(object.find(key)) : aliased(object, key, alias);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr) return false;
  if (!(*member)->is_bool()) return std::unexpected(invalid_type(**member, "a boolean"));
  return (*member)->as_bool();
}

Result<ListChanged, std::string> list_changed_of(const Json& v, std::string_view record) {
  const JsonObject* o = v.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
  auto changed = flag(*o, "listChanged", "list_changed");
  if (!changed) return std::unexpected(changed.error());
  return ListChanged{*changed};
}

// Logging, completions and elicitation: any object, or an empty array, means present.
Result<bool, std::string> marker_of(const Json& v, std::string_view record) {
  if (v.is_object() || (v.is_array() && v.as_array().empty())) return true;
  return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
}

Json list_changed_json(bool b) { return Json(JsonObject{{"listChanged", Json(b)}}); }

Result<std::string, std::string> required_text(const JsonObject& o, std::string_view key) {
  const Json* v = o.find(key);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return v->as_string();
}

}  // namespace

Json ServerCapabilities::to_json() const {
  JsonObject out;
  if (tools) out.insert("tools", list_changed_json(tools->list_changed));
  if (resources)
    out.insert("resources", Json(JsonObject{{"listChanged", Json(resources->list_changed)},
                                            {"subscribe", Json(resources->subscribe)}}));
  if (prompts) out.insert("prompts", list_changed_json(prompts->list_changed));
  if (logging) out.insert("logging", Json(JsonObject{}));
  if (completions) out.insert("completions", Json(JsonObject{}));
  if (elicitation) out.insert("elicitation", Json(JsonObject{}));
  return Json(std::move(out));
}

Result<ServerCapabilities, std::string> ServerCapabilities::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct ServerCapabilities"));
  ServerCapabilities caps;
  auto present = [&](std::string_view key) -> const Json* {
    const Json* v = o->find(key);
    return v != nullptr && !v->is_null() ? v : nullptr;
  };
  if (const Json* v = present("tools")) {
    auto t = list_changed_of(*v, "ToolsCapability");
    if (!t) return std::unexpected(t.error());
    caps.tools = *t;
  }
  if (const Json* v = present("resources")) {
    const JsonObject* r = v->if_object();
    if (r == nullptr) return std::unexpected(invalid_type(*v, "struct ResourcesCapability"));
    auto changed = flag(*r, "listChanged", "list_changed");
    if (!changed) return std::unexpected(changed.error());
    auto subscribe = flag(*r, "subscribe", "");
    if (!subscribe) return std::unexpected(subscribe.error());
    caps.resources = ResourcesCapability{*changed, *subscribe};
  }
  if (const Json* v = present("prompts")) {
    auto p = list_changed_of(*v, "PromptsCapability");
    if (!p) return std::unexpected(p.error());
    caps.prompts = *p;
  }
  struct Marker {
    std::string_view key;
    std::string_view record;
    bool ServerCapabilities::*member;
  };
  for (const Marker& m : {Marker{"logging", "LoggingCapability", &ServerCapabilities::logging},
                          Marker{"completions", "CompletionsCapability", &ServerCapabilities::completions},
                          Marker{"elicitation", "ElicitationCapability", &ServerCapabilities::elicitation}}) {
    if (const Json* v = present(m.key)) {
      auto marked = marker_of(*v, m.record);
      if (!marked) return std::unexpected(marked.error());
      caps.*(m.member) = true;
    }
  }
  return caps;
}

Result<McpToolInfo, std::string> McpToolInfo::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct McpToolInfo"));
  McpToolInfo tool;
  auto name = required_text(*o, "name");
  if (!name) return std::unexpected(name.error());
  tool.name = std::move(*name);
  if (const Json* d = o->find("description")) {
    if (!d->is_string()) return std::unexpected(invalid_type(*d, "a string"));
    tool.description = d->as_string();
  }
  auto schema = aliased(*o, "inputSchema", "input_schema");
  if (!schema) return std::unexpected(schema.error());
  if (*schema != nullptr) tool.input_schema = **schema;
  return tool;
}

namespace {

// An optional text member: null or absent is none, anything but a string an error.
Result<std::optional<std::string>, std::string> optional_text(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return std::optional<std::string>(v->as_string());
}

}  // namespace

Result<McpResourceInfo, std::string> McpResourceInfo::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct McpResourceInfo"));
  McpResourceInfo resource;
  auto uri = required_text(*o, "uri");
  if (!uri) return std::unexpected(uri.error());
  auto name = required_text(*o, "name");
  if (!name) return std::unexpected(name.error());
  auto description = optional_text(o->find("description"));
  if (!description) return std::unexpected(description.error());
  auto mime_member = aliased(*o, "mimeType", "mime_type");
  if (!mime_member) return std::unexpected(mime_member.error());
  auto mime = optional_text(*mime_member);
  if (!mime) return std::unexpected(mime.error());
  return McpResourceInfo{std::move(*uri), std::move(*name), std::move(*description), std::move(*mime)};
}

}  // namespace verided::mcp
