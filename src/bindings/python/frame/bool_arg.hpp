// BoolArg: a flag argument that accepts a Python bool or numpy's boolean scalar
// (`numpy.bool_`), and nothing else: ints, None and other truthy objects are refused with
// the type-mismatch TypeError. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstring>

#include "bindings/python/frame/convert.hpp"

namespace verided::py {

struct BoolArg {
  bool value = false;
  operator bool() const { return value; }  // NOLINT: implicit by design
};

// True for an instance of numpy's boolean scalar type, found by name without importing
// numpy.
inline bool is_numpy_bool(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  PyRef name = PyRef::steal(PyType_GetName(type));
  PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!name || !module) {
    PyErr_Clear();
    return false;
  }
  const char* n = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  const char* m = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  if (n == nullptr || m == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::strcmp(m, "numpy") == 0 && (std::strcmp(n, "bool_") == 0 || std::strcmp(n, "bool") == 0);
}

template <>
struct Loader<BoolArg> {
  bool load(PyObject* o) {
    if (PyBool_Check(o)) {
      value.value = o == Py_True;
      return true;
    }
    if (is_numpy_bool(o)) {
      int truth = PyObject_IsTrue(o);
      if (truth < 0) return false;
      value.value = truth != 0;
      return true;
    }
    raise_type_mismatch(o, "bool");
    return false;
  }
  BoolArg get() { return value; }
  BoolArg value;
};

}  // namespace verided::py
