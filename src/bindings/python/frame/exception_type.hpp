// ExceptionType: the definition of one exception type of the module (qualified name,
// docstring, base) together with its process-wide cell. The type object is created on
// first use with PyErr_NewExceptionWithDoc, its base first; every thread receives the
// same object. Declaring a type is one constant:
//
//   constinit const py::ExceptionType kGateUndetermined{
//       "_verided.GateUndetermined", kGateUndeterminedDoc, &PyExc_RuntimeError};
//
// Thread safety: `get` may be called from any thread holding the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

struct ExceptionType {
  // "module.path.Name": the interpreter splits at the last dot into __module__ and __name__.
  const char* qualified_name;
  const char* doc;
  // Exactly one of the two bases is set: a built-in class, or another type of ours.
  PyObject* const* builtin_base = nullptr;
  const ExceptionType* base = nullptr;
  mutable GilOnceCell cell{};

  // A new reference to the type, creating it on first use. On failure, null with the
  // internal-fault exception pending ("Failed to initialize new exception type. ...").
  PyRef get() const;
};

}  // namespace verided::py
