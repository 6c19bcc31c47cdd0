/*
 * Renders a Python object as JSON text, handing a refusal on as the exception that the conversion
 * left pending.
 */
#include "bindings/python/delegate/record_class.hpp"

#include "bindings/python/frame/json_values.hpp"

namespace verided::py::delegate::record_class_ops {

Result<std::string, ErrorValue> dumps_text(PyObject* obj) {
  auto text = py_to_json_text(obj);
  if (!text) return unexpected(pending_error());
  return std::move(*text);
}

}  // namespace verided::py::delegate::record_class_ops
