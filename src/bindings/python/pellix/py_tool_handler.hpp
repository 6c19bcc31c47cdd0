// The tool handler that calls a Python object: the agent layer hands it the call's
// arguments as a map, and it calls the object with them as one dict, taking the
// interpreter lock on whichever thread polls the call. Failures come back as the tool
// execution error, the Python exception consumed.
//
// Thread safety: a handler may be called and released on any thread; the reference to the
// Python object is dropped under the lock, or queued for the next holder of the lock.
#pragma once

#include <Python.h>

#include "pellix/agent/tools.hpp"

namespace verided::py::pellix {

// A handler holding a new reference to `callable`. Requires the interpreter lock.
::verided::pellix::agent::ToolHandler make_py_tool_handler(PyObject* callable);

}  // namespace verided::py::pellix
