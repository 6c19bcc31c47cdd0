// The Python side of the agent run records' dict forms: any Python value as a JSON value
// the record readers can read. Unlike the frame's strict conversion, nothing is refused for
// its type: an int too large for 64 bits becomes a float (or, beyond a float, the text of
// its digits) and a tuple, set or other object the text of its str(), so that a reader
// reports the field's own fault instead.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>

#include "core/json/json.hpp"

namespace verided::py::pellix::record_json {

// The value, or nothing with the error pending (a non-str dict key raises TypeError; an
// exception of an object's str() passes through).
std::optional<core::json::Json> py_any_to_json_value(PyObject* object);
// A dict (or subclass) as an object, keys in ascending order.
std::optional<core::json::JsonObject> py_dict_to_json_object(PyObject* dict);

}  // namespace verided::py::pellix::record_json
