/*
 * Forwards to the frame's `py_to_json`, so both names convert payloads alike.
 */
#include "bindings/python/velder/json_payload.hpp"

#include "bindings/python/frame/json_values.hpp"

namespace verided::py::velder {

std::optional<core::json::Json> py_to_json_value(PyObject* o) { return py_to_json(o); }

}  // namespace verided::py::velder
