#include "bindings/python/mcp/json_bridge.hpp"

#include <string>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/everyday_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::py::mcp_bindings::json_bridge {

namespace {

PyRef bridge_json_call(const char* function, PyObject* argument) {
  PyRef json = pycall::import_module("json");
  PyRef callable = json ? pycall::attr(json.get(), function) : PyRef();
  return callable ? pycall::call1(callable.get(), argument) : PyRef();
}

}  // namespace

Result<PyRef, ErrorValue> text_to_py(std::string_view text) {
  PyRef py_text = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!py_text) return std::unexpected(pending_error());
  PyRef value = bridge_json_call("loads", py_text.get());
  if (!value) return std::unexpected(pending_error());
  return value;
}

Result<PyRef, ErrorValue> to_py(const core::json::Json& value) {
  std::string text;
  text.reserve(128);
  core::json::write(text, value);
  return text_to_py(text);
}

Result<core::json::Json, ErrorValue> from_py(PyObject* object, std::string_view prefix) {
  PyRef text = json_dumps(object);
  if (!text) return std::unexpected(pending_error());
  Loader<std::string> loader;
  if (!loader.load(text.get())) return std::unexpected(pending_error());
  auto parsed = core::json::parse(loader.get());
  if (!parsed) return std::unexpected(value_error(std::string(prefix) + parsed.error().to_string()));
  return std::move(*parsed);
}

}  // namespace verided::py::mcp_bindings::json_bridge
