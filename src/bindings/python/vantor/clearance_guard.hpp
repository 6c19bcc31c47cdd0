// `_CallerClearanceGuard`, the context manager that `with_caller_clearance` returns, and the
// module functions that read, set and reset the caller clearance.
//
// Thread safety: the guard is used by one call at a time (its borrow flag refuses a second,
// "Already borrowed"); it may be collected on any thread (see CallerClearanceGuard).
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/classification/clearance_guard.hpp"

namespace verided::py::vantor {

struct PyCallerClearanceGuard {
  std::unique_ptr<verided::vantor::classification::CallerClearanceGuard> guard;
};

// The module functions; each returns its persistent method record, or null with an error
// pending.
PyMethodDef* current_caller_clearance_def();
PyMethodDef* current_caller_clearance_opt_def();
PyMethodDef* current_clearance_verdict_def();
PyMethodDef* set_caller_clearance_def();
PyMethodDef* reset_caller_clearance_def();
PyMethodDef* with_caller_clearance_def();

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyCallerClearanceGuard);
