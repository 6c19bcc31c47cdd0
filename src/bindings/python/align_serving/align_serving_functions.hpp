// The module-level function of the local-inference serving area: whether the backend is
// built in.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::align_serving {

PyMethodDef* align_backend_available();

}  // namespace verided::py::align_serving
