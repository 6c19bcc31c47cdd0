// The claim registry of the route-conflict check: every route the router will mount is
// claimed first, so that a malformed path, a repeated (path, method) or two capture names
// at one position is refused as a typed error before the router is assembled. One
// registry per check; single-threaded.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/result.hpp"
#include "velder/error.hpp"

namespace verided::velder {

struct RouteClaim {
  std::string method;  // "GET", ..., or "ANY" for a nested router's prefix
  std::string path;
  std::string label;
};

// "/users/{id}" -> "/users/{}": every piece that starts with "{", ends with "}" and has at
// least two characters becomes "{}".
std::string capture_shape(std::string_view path);

class ClaimRegistry {
 public:
  Result<void, VelderError> claim(std::string_view path, std::string_view method, std::string_view label);
  Result<void, VelderError> claim(const RouteClaim& c) { return claim(c.path, c.method, c.label); }

 private:
  std::unordered_map<std::string, std::string> shapes_;
  std::set<std::pair<std::string, std::string>> routes_;
};

}  // namespace verided::velder
