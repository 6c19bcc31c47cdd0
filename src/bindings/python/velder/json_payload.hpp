// Python payloads as JSON values: the bodies the service clients send, the MCP server's tool
// schemas and tool results. The frame's one conversion (json_values.hpp): what the value
// converter takes, as it takes it; a value JSON cannot carry (NaN, bytes, a set, a complex
// number, an object) refused naming its field.
//
// Requires the interpreter lock; keeps no reference to its input. A failure leaves the
// Python exception pending and returns nothing.
#pragma once

#include <Python.h>

#include <optional>

#include "core/json/json.hpp"

namespace verided::py::velder {

std::optional<core::json::Json> py_to_json_value(PyObject* object);

}  // namespace verided::py::velder
