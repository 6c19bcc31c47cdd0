// Python payloads as JSON values: the one conversion the server classes use for bodies the
// service clients send and for the MCP server's tool schemas. The kinds are tried in a
// fixed order (None, bool and numpy bool, the everyday values of `plain_form` as their
// plain value, 64-bit integer, float, str, dict, list) and anything else becomes the
// text of its str(); an everyday value that cannot be taken exactly is refused, and so is a
// NaN or an infinity (ValueError naming its field), which JSON cannot carry.
// Lists and dicts nest under the frame's depth guard.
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
