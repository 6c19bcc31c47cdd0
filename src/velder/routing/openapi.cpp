#include "velder/routing/openapi.hpp"

#include <algorithm>
#include <string>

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

// A route path with its template segments ("{id}", "{*rest}", "{...}") written as OpenAPI
// path templates, and their parameter names in order.
struct TemplatedPath {
  std::string key;
  std::vector<std::string> names;
};

// `base`, or `base` with the first suffix "_2", "_3", ... that `taken` does not hold.
std::string unused_name(const std::string& base, const std::vector<std::string>& taken) {
  std::string name = base;
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) name = base + "_" + std::to_string(n);
  return name;
}

bool names_something(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The name inside the braces without a catch-all's leading '*'; a segment that names
// nothing ("{...}", "{*}") is the rest of the path, "path". A name met before in the same
// path takes a numbered suffix, since one operation may not declare a parameter twice.
std::string template_parameter_name(std::string_view inner, const std::vector<std::string>& taken) {
  while (!inner.empty() && inner.front() == '*') inner.remove_prefix(1);
  return unused_name(names_something(inner) ? std::string(inner) : std::string("path"), taken);
}

TemplatedPath templated_path(std::string_view path) {
  TemplatedPath out;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t open = path.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : path.find('}', open);
    if (close == std::string_view::npos) {
      out.key.append(path.substr(at));
      break;
    }
    out.key.append(path.substr(at, open - at));
    out.names.push_back(template_parameter_name(path.substr(open + 1, close - open - 1), out.names));
    out.key += '{' + out.names.back() + '}';
    at = close + 1;
  }
  return out;
}

// Every template segment is a required path parameter: a document that names one without
// declaring it is refused whole by OpenAPI readers.
void add_path_parameters(JsonObject& op, const std::vector<std::string>& names) {
  if (names.empty()) return;
  Json::Array parameters;
  for (const auto& name : names)
    parameters.emplace_back(
        JsonObject{{"in", "path"}, {"name", name}, {"required", true}, {"schema", JsonObject{{"type", "string"}}}});
  op.insert("parameters", std::move(parameters));
}

Json handler_operation(const HandlerInfo& h, const std::vector<std::string>& path_names) {
  JsonObject op;
  add_path_parameters(op, path_names);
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

// OpenAPI readers refuse a document in which two operations share an operationId, which the
// id made of the path alone gives every method of one path (and paths such as "/a/b" and
// "/a_b"): the operations of a path with more than one take their method as a suffix, and an
// id still taken gets "_2", "_3", ... in document order.
void make_operation_ids_unique(JsonObject& paths) {
  std::vector<std::string> used;
  for (auto& [path, item] : paths.members_unchecked()) {  // values change, keys stay
    const bool shared = item.as_object().size() > 1;
    for (auto& [method, op] : item.as_object().members_unchecked()) {
      Json* id = op.as_object().find("operationId");
      if (id == nullptr) continue;
      used.push_back(unused_name(shared ? id->as_string() + "_" + method : id->as_string(), used));
      *id = Json(used.back());
    }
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
    TemplatedPath path = templated_path(h.path);
    Json* item = paths.find(path.key);
    if (!item) item = &paths.insert(path.key, JsonObject{});
    item->as_object().insert(ascii_case(h.method, false), handler_operation(h, path.names));
  }
  for (const auto& c : custom) {
    TemplatedPath path = templated_path(c.prefix + "/{*path}");
    if (paths.contains(path.key)) continue;
    JsonObject op;
    add_path_parameters(op, path.names);
    op.insert("summary", "Custom routes under " + c.prefix);
    if (!c.tags.empty()) op.insert("tags", string_array(c.tags));
    op.insert("responses", JsonObject{{"200", JsonObject{{"description", "Successful response"}}}});
    paths.insert(std::move(path.key), JsonObject{{"get", std::move(op)}});
  }
  make_operation_ids_unique(paths);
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
