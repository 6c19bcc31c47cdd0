/*
 * Publishes classes, exceptions and functions on a Python module. The typed adders work out a name
 * and an object, then all go through `module_add`, which lists the name in `__all__` before
 * setting the attribute. Failures travel up as -1 with the Python error left pending.
 */
#include "bindings/python/frame/module_ops.hpp"

#include "bindings/python/frame/errors.hpp"

namespace verided::py {

namespace {

// `__all__` of the module, created empty on first use; null with an error pending.
PyRef all_list(PyObject* module) {
  // Interned once and kept for the life of the process; the interpreter lock guards the static. A
  // failed attempt leaves it null, so the next call tries again.
  static PyObject* key = nullptr;
  if (key == nullptr) {
    key = PyUnicode_InternFromString("__all__");
    if (key == nullptr) return {};
  }
  PyRef all = PyRef::steal(PyObject_GetAttr(module, key));
  if (all) {
    if (!PyList_Check(all.get())) {
      raise_type_mismatch(all.get(), "list");
      return {};
    }
    return all;
  }
  // Only a missing attribute leads to a new list; any other lookup error is passed on.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
  PyErr_Clear();
  all = PyRef::steal(PyList_New(0));
  // Stored on the module before it is returned, so the caller's append lands in the module's own
  // list.
  if (!all || PyObject_SetAttr(module, key, all.get()) < 0) return {};
  return all;
}

}  // namespace

int module_add(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = all_list(module);
  if (!all) return -1;
  if (PyList_Append(all.get(), name) < 0) {
    // The append's own error is replaced by the internal fault.
    PyErr_Clear();
    raise_internal_fault("could not append __name__ to __all__");
    return -1;
  }
  return PyObject_SetAttr(module, name, value);
}

int add_type(PyObject* module, PyTypeObject* type) {
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!name) return -1;
  return module_add(module, name.get(), reinterpret_cast<PyObject*>(type));
}

int add_exception(PyObject* module, const char* name, const ExceptionType& type) {
  PyRef object = type.get();
  if (!object) return -1;
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) return -1;
  return module_add(module, key.get(), object.get());
}

int add_function(PyObject* module, PyMethodDef* def) {
  // A null record is how `function_def` reports failure, with its error already pending, so its
  // result can be passed straight in.
  if (def == nullptr) return -1;
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  // The function object points at the record without copying it, so `def` must outlive the
  // function.
  PyRef function = PyRef::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
  if (!function) return -1;
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) {
    raise_type_mismatch(name.get(), "str");
    return -1;
  }
  return module_add(module, name.get(), function.get());
}

}  // namespace verided::py
