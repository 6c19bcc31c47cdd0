// Type slots from dunder methods. PyType_FromSpec fills a type's slots only from its slot
// entries, so a `__str__` bound as an ordinary method is found by attribute look-up but
// not by str(). Setting the method on the type again makes the interpreter fill the
// matching slot; a class lists it as a type attribute:
//
//   def.spec().type_attrs.emplace_back("__str__", &dunder_from_dict<kStr>);
//
// Requires the interpreter lock (it runs while the type is built).
#pragma once

#include <Python.h>

namespace verided::py::events {

inline constexpr char kStr[] = "__str__";

// The method descriptor the class dict already holds under `Name` (a new reference).
template <const char* Name>
PyObject* dunder_from_dict(PyTypeObject* type) {
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), Name);
}

}  // namespace verided::py::events
