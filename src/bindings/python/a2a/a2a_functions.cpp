/*
 * Exposes the A2A protocol version, a fixed text, to Python as one function whose method record
 * comes from function_def.
 */
#include "bindings/python/a2a/a2a_functions.hpp"

#include <string>

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::a2a {

namespace {

std::string protocol_version() { return "1.0"; }

}  // namespace

PyMethodDef* a2a_protocol_version() {
  return function_def<&protocol_version>(
      "a2a_protocol_version", "The A2A protocol version this build speaks, Major.Minor (spec section 3.6).");
}

}  // namespace verided::py::a2a
