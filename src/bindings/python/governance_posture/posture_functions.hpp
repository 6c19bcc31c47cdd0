// The module-level functions of the governance-required posture: reading it, forcing it
// and clearing the override.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::governance_posture {

PyMethodDef* is_governance_required();
PyMethodDef* set_governance_required();
PyMethodDef* clear_governance_required_override();

}  // namespace verided::py::governance_posture
