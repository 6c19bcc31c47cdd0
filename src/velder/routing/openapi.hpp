// OpenApiGenerator: the server's HTTP surface as an OpenAPI 3.0.3 document (a JSON value
// whose objects keep their keys in byte order). Every template segment of a path is
// declared as a required path parameter of its operation; a custom route's catch-all is
// the one parameter "path" ("/ext/{path}"). Operation ids are unique: the operations of a
// path with more than one method take the method as a suffix ("api_users_id_get"), and an id
// still taken a number. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace verided::velder {

struct HandlerInfo {
  std::string path;
  // Any case ("POST", "patch").
  std::string method;
  std::optional<std::string> description;
  std::vector<std::string> tags;
};

struct CustomRouteInfo {
  std::string prefix;
  std::vector<std::string> tags;
};

class OpenApiGenerator {
 public:
  OpenApiGenerator(std::string title, std::string version) : title_(std::move(title)), version_(std::move(version)) {}
  OpenApiGenerator& with_description(std::string description) {
    description_ = std::move(description);
    return *this;
  }

  core::json::Json generate(const std::vector<HandlerInfo>& handlers, const std::vector<CustomRouteInfo>& custom) const;

 private:
  std::string title_;
  std::string version_;
  std::optional<std::string> description_;
};

// "/api/users/{id}" -> "api_users_id".
std::string openapi_operation_id(std::string_view path);

}  // namespace verided::velder
