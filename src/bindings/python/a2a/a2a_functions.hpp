// The module-level function of the agent-to-agent protocol: the protocol version spoken.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::a2a {

PyMethodDef* a2a_protocol_version();

}  // namespace verided::py::a2a
