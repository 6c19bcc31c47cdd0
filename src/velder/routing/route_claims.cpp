/*
 * Reduces each path to its capture shape and records accepted routes, so that clashes come back as
 * errors from claim. A claim passes three gates in order: the leading slash, the capture names,
 * then the exact path and method; the first to fail decides the error.
 */
#include "velder/routing/route_claims.hpp"

#include <fmt/format.h>

namespace verided::velder {

std::string capture_shape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool first = true;
  while (true) {
    // On the last piece find gives npos, and substr then takes the rest. "/a/" splits into "", "a"
    // and "", so a trailing slash survives in the shape.
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!first) out += '/';
    first = false;
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
      out += "{}";
    } else {
      out += piece;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Result<void, VelderError> ClaimRegistry::claim(std::string_view path, std::string_view method,
                                               std::string_view label) {
  std::string description = fmt::format("{} '{} {}'", label, method, path);
  if (path.empty() || path.front() != '/') {
    std::string advice = method == "GET"
                             ? " and, for GET /, disable the built-in discovery route with "
                               "Velder.set_builtin_root_route(False)"
                             : "";
    return std::unexpected(VelderError::config(fmt::format(
        "{} has an invalid path: route paths MUST start with '/' (the router would otherwise fail when it is "
        "built; bind the mount root with \"/\"{})",
        description, advice)));
  }
  std::string shape = capture_shape(path);
  // The first path of a shape stays its owner: after "/users/{id}", "/users/{name}" is refused,
  // while "/users/{id}" under another method goes on to the pair check below.
  auto [it, inserted] = shapes_.try_emplace(shape, std::string(path));
  if (!inserted && it->second != path) {
    return std::unexpected(VelderError::route_conflict(
        fmt::format("{} conflicts with route '{}' — the two share the capture-position shape '{}' but differ in "
                    "capture name, and the router cannot register both",
                    description, it->second, shape)));
  }
  if (!routes_.emplace(std::string(path), std::string(method)).second) {
    return std::unexpected(VelderError::route_conflict(description + " is registered more than once"));
  }
  return {};
}

}  // namespace verided::velder
