// The registration methods of `Velder` beside the plain `handler`: `handler_extract` and
// `endpoint_extract` (typed handlers, typed_handlers.hpp) and `endpoint` (a route-style
// endpoint taking the inputs as one dict). Registration only records; the routes are
// mounted when the application starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "bindings/python/velder/http_method.hpp"
#include "bindings/python/velder/velder_app.hpp"

namespace verided::py::velder {

using auth::PyAuthGuard;

std::expected<void, ErrorValue> velder_handler_extract(const PyVelder& self, std::string name, PyRef func);
std::expected<void, ErrorValue> velder_endpoint_extract(const PyVelder& self, std::string name, std::string path,
                                                        std::vector<PyHttpMethod> methods, PyRef func);
std::expected<void, ErrorValue> velder_endpoint(PyVelder& self, std::string path, std::vector<PyHttpMethod> methods,
                                                PyRef func, std::optional<std::vector<PyHandlerParam>> params,
                                                std::optional<PyAuthGuard> guard, BoolArg json_response);

}  // namespace verided::py::velder
