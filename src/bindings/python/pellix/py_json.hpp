// Free-form JSON values crossing between Python and the agent layer through the
// interpreter's own `json` module, so that Python sees exactly what `json.loads` makes of
// a stored value and a stored value is exactly what `json.dumps` makes of a Python one.
//
// Thread safety: both require the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>

#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"

namespace verided::py::pellix::py_json {

// `json.loads` of the value's compact text: a new object on every call. Null with the
// error pending when the module or the call fails.
PyRef value_to_py(const core::json::Json& value);

// The value of `json.dumps(object)`. Nothing with the error pending: Python's own when the
// module or `dumps` fails (a TypeError for a set), RuntimeError "json parse: {error}" when
// the text is no JSON document (the NaN or Infinity `dumps` writes for non-finite floats).
std::optional<core::json::Json> py_to_value(PyObject* object);

}  // namespace verided::py::pellix::py_json
