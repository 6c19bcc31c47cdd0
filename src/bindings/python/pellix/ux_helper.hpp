// The value behind the Python class `UXHelper`: nothing. Its five static formatters call
// the agent layer's text formatters (pellix/agents/dx/ux_helper.hpp) once each.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::pellix {

struct PyUXHelper {};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyUXHelper);
