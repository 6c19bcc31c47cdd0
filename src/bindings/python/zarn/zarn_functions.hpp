// The module-level functions of the governance area: the intersection of two trust-protocol
// constraint envelopes given as JSON, and the split of a trust-project envelope among
// children by allocation requests (or only its check).
// The getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::zarn {

PyMethodDef* zarn_intersect_envelopes();
PyMethodDef* split_envelope();
PyMethodDef* validate_split();

}  // namespace verided::py::zarn
