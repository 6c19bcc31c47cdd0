// Python values to JSON for artefacts handed to the model registry. Stricter than the
// module's general converter: a non-finite float or a value of an unsupported type is an
// error rather than null or its str(), so nothing reaches the registry altered.
#pragma once

#include <Python.h>

#include "bindings/python/ml/ml_errors.hpp"
#include "core/json/json.hpp"

namespace verided::py::ml {

// None, bools (numpy's included), integers in the 64-bit ranges, finite floats, str,
// bytes/bytearray (one integer per byte), dicts with str keys, lists and tuples.
PyResult<::verided::core::json::Json> registry_py_to_json(PyObject* value);

}  // namespace verided::py::ml
