#include "velder/routing/openapi.hpp"

#include <algorithm>

namespace verided::velder {

using core::json::Json;
using core::json::JsonObject;

namespace {

std::string ascii_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Json string_array(const std::vector<std::string>& items) {
  Json::Array out;
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

Json json_object_schema() { return JsonObject{{"type", "object"}}; }

Json json_content() { return JsonObject{{"application/json", JsonObject{{"schema", json_object_schema()}}}}; }

Json handler_operation(const HandlerInfo& h) {
  JsonObject op;
  if (h.description) op.insert("summary", *h.description);
  if (!h.tags.empty()) op.insert("tags", string_array(h.tags));
  op.insert("operationId", openapi_operation_id(h.path));
  std::string upper = ascii_case(h.method, true);
  if (upper == "POST" || upper == "PUT" || upper == "PATCH") {
    op.insert("requestBody", JsonObject{{"content", json_content()}});
  }
  op.insert("responses", JsonObject{{"200", JsonObject{{"description", "Successful response"}, {"content", json_content()}}},
                                    {"400", JsonObject{{"description", "Bad request"}}},
                                    {"500", JsonObject{{"description", "Internal server error"}}}});
  return op;
}

void add_tags(std::vector<std::string>& seen, const std::vector<std::string>& tags) {
  for (const auto& t : tags) {
    if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
  }
}

}  // namespace

std::string openapi_operation_id(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  for (char c : path) {
    if (c == '{' || c == '}') continue;
    out.push_back(c == '/' ? '_' : c);
  }
  return out;
}

Json OpenApiGenerator::generate(const std::vector<HandlerInfo>& handlers,
                                const std::vector<CustomRouteInfo>& custom) const {
  JsonObject paths;
  for (const auto& h : handlers) {
    Json* item = paths.find(h.path);
    if (!item) item = &paths.insert(h.path, JsonObject{});
    item->as_object().insert(ascii_case(h.method, false), handler_operation(h));
  }
  for (const auto& c : custom) {
    std::string key = c.prefix + "/{...}";
    if (paths.contains(key)) continue;
    JsonObject op;
    op.insert("summary", "Custom routes under " + c.prefix);
    if (!c.tags.empty()) op.insert("tags", string_array(c.tags));
    op.insert("responses", JsonObject{{"200", JsonObject{{"description", "Successful response"}}}});
    paths.insert(std::move(key), JsonObject{{"get", std::move(op)}});
  }
  std::vector<std::string> tag_names;
  for (const auto& h : handlers) add_tags(tag_names, h.tags);
  for (const auto& c : custom) add_tags(tag_names, c.tags);
  Json::Array tags;
  for (auto& t : tag_names) tags.emplace_back(JsonObject{{"name", std::move(t)}});
  JsonObject info{{"title", title_}, {"version", version_}};
  if (description_) info.insert("description", *description_);
  return JsonObject{{"openapi", "3.0.3"}, {"info", std::move(info)}, {"paths", std::move(paths)}, {"tags", std::move(tags)}};
}

}  // namespace verided::velder
