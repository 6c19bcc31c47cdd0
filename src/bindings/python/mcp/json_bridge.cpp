#include "bindings/python/mcp/json_bridge.hpp"

#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py::mcp_bindings::json_bridge {

Result<PyRef, ErrorValue> text_to_py(std::string_view text) {
  // The records' own texts, read with their members in order and integers exact.
  PyRef value = pycall::json_loads(text);
  if (!value) return std::unexpected(pending_error());
  return value;
}

Result<PyRef, ErrorValue> to_py(const core::json::Json& value) {
  PyRef converted = json_to_python(value);
  if (!converted) return std::unexpected(pending_error());
  return converted;
}

Result<core::json::Json, ErrorValue> from_py(PyObject* object, std::string_view prefix) {
  auto converted = py_to_json(object);
  if (converted) return std::move(*converted);
  // A refusal names the field; the call site's prefix says what was being converted.
  if (prefix.empty() || !PyErr_ExceptionMatches(PyExc_ValueError)) return std::unexpected(pending_error());
  return std::unexpected(value_error(std::string(prefix) + take_pending_exception_str()));
}

}  // namespace verided::py::mcp_bindings::json_bridge
