#include "bindings/python/pellix/py_json.hpp"

#include <string>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/everyday_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "core/json/reader.hpp"

namespace verided::py::pellix::py_json {

namespace {

PyRef json_module_call(const char* function, PyObject* argument) {
  PyRef json = pycall::import_module("json");
  PyRef callable = json ? pycall::attr(json.get(), function) : PyRef();
  return callable ? pycall::call1(callable.get(), argument) : PyRef();
}

}  // namespace

PyRef value_to_py(const core::json::Json& value) {
  PyRef text = PyRef::steal(ToPython<std::string>::convert(value.dump()));
  if (!text) return {};
  return json_module_call("loads", text.get());
}

std::optional<core::json::Json> py_to_value(PyObject* object) {
  PyRef text = json_dumps(object);
  if (!text) return std::nullopt;
  Loader<std::string> loader;
  if (!loader.load(text.get())) return std::nullopt;
  auto parsed = core::json::parse(loader.get());
  if (!parsed) {
    runtime_error("json parse: " + parsed.error().to_string()).raise();
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace verided::py::pellix::py_json
