/*
 * Forwards both directions unchanged to the frame's conversion, so results and pending errors are
 * exactly the frame's own.
 */
#include "bindings/python/pellix/py_json.hpp"

#include "bindings/python/frame/json_values.hpp"

namespace verided::py::pellix::py_json {

PyRef value_to_py(const core::json::Json& value) { return json_to_python(value); }

std::optional<core::json::Json> py_to_value(PyObject* object) { return py_to_json(object); }

}  // namespace verided::py::pellix::py_json
