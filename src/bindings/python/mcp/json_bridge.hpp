// Free-form JSON values of the MCP bindings crossing to and from Python by the frame's one
// conversion (json_values.hpp): integers exact at any size both ways, a value JSON cannot
// carry refused naming its field. Each call site names the prefix of its ValueError.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::py::mcp_bindings::json_bridge {

// `json.loads` of a JSON text (members in the text's order, integers exact): a new object
// on every call; the module's own error when it fails.
Result<PyRef, ErrorValue> text_to_py(std::string_view text);

// The value as Python: a new object on every call.
Result<PyRef, ErrorValue> to_py(const core::json::Json& value);

// The JSON value of a Python object: TypeError naming the field and its type for a value
// JSON cannot carry (a set, bytes), ValueError `prefix` + the refusal for a NaN or an
// infinity; RecursionError past the nesting limit.
Result<core::json::Json, ErrorValue> from_py(PyObject* object, std::string_view prefix);

}  // namespace verided::py::mcp_bindings::json_bridge
