// The module-level function of the governance area: the intersection of two trust-protocol
// constraint envelopes given as JSON.
// The getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::zarn {

PyMethodDef* zarn_intersect_envelopes();

}  // namespace verided::py::zarn
