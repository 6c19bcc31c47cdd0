// Free-form JSON values of the MCP bindings crossing to and from Python through the
// interpreter's own `json` module, so Python sees exactly what `json.loads` makes of a
// value and a value is exactly what `json.dumps` makes of a Python object. Each call site
// names the prefix of its ValueError. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::py::mcp_bindings::json_bridge {

// `json.loads` of a JSON text: a new object on every call; the module's own error when
// the import or `loads` fails.
Result<PyRef, ErrorValue> text_to_py(std::string_view text);

// `json.loads` of the value's compact text.
Result<PyRef, ErrorValue> to_py(const core::json::Json& value);

// The value of `json.dumps(object)`: `dumps`'s own exception unchanged (a TypeError for a
// set), ValueError `prefix` + the reader's message when its text is no JSON document (the
// NaN or Infinity `dumps` writes for non-finite floats, nesting too deep).
Result<core::json::Json, ErrorValue> from_py(PyObject* object, std::string_view prefix);

}  // namespace verided::py::mcp_bindings::json_bridge
