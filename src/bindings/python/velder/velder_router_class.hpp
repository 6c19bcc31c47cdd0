// The value behind the Python class `VelderRouter`: a handler group with a URL prefix and
// tags. It registers nothing by itself; `Velder.include_router` reads its entries and
// registers each on the application under "{prefix}/{name}".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/middleware/auth_guard.hpp"
#include "velder/routing/handler.hpp"

namespace verided::py::velder {

struct RouterEntry {
  std::string name;
  PyRef func;
  std::vector<verided::velder::HandlerParam> params;
  std::optional<std::string> description;
  std::optional<verided::velder::AuthGuard> guard;
};

struct PyVelderRouter {
  std::string prefix;
  std::vector<std::string> tags;
  std::vector<RouterEntry> entries;
};

// The route name of a router handler: the prefix without trailing slashes, one slash,
// the name without leading slashes; the name alone for an empty prefix.
std::string router_handler_name(std::string_view prefix, std::string_view name);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelderRouter);
