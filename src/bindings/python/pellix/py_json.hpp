// Free-form JSON values crossing between Python and the agent layer, by the frame's one
// conversion (json_values.hpp): integers exact at any size, a value JSON cannot carry
// refused naming its field.
//
// Thread safety: both require the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>

#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"

namespace verided::py::pellix::py_json {

// The value as Python: a new object on every call. Null with the error pending.
PyRef value_to_py(const core::json::Json& value);

// The JSON value of a Python object. Nothing with the error pending: TypeError naming the
// field and type of a value JSON cannot carry (a set, bytes), ValueError for a NaN or an
// infinity.
std::optional<core::json::Json> py_to_value(PyObject* object);

}  // namespace verided::py::pellix::py_json
