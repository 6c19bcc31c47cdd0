#include "bindings/python/classes/stores/store_call.hpp"

namespace verided::py::stores {

namespace {

// The method as the finished type holds it (the descriptor itself, not a bound method).
PyObject* own_method(PyTypeObject* type, const char* name) {
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), name);
}

}  // namespace

PyObject* rebind_str(PyTypeObject* type) { return own_method(type, "__str__"); }

}  // namespace verided::py::stores
