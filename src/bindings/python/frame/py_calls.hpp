// Small call helpers over the interpreter's API (import, attribute, call, str text) for
// binding code that calls into Python. Each requires the interpreter lock; a null result has
// the Python error pending.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::pycall {

inline PyRef import_module(const char* name) { return PyRef::steal(PyImport_ImportModule(name)); }
inline PyRef attr(PyObject* object, const char* name) { return PyRef::steal(PyObject_GetAttrString(object, name)); }
inline PyRef call0(PyObject* callable) { return PyRef::steal(PyObject_CallNoArgs(callable)); }
inline PyRef call1(PyObject* callable, PyObject* arg) {
  return PyRef::steal(PyObject_CallFunctionObjArgs(callable, arg, nullptr));
}
// callable(**kwargs).
inline PyRef call_kw(PyObject* callable, PyObject* kwargs) {
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  return no_args ? PyRef::steal(PyObject_Call(callable, no_args.get(), kwargs)) : PyRef{};
}

// The object's text when it is a str; none (no error pending) otherwise.
inline std::optional<std::string> text_of(PyObject* object) {
  if (object == nullptr || !PyUnicode_Check(object)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// The attribute's text; none (no error pending) when it is absent or not a str.
inline std::optional<std::string> text_attr(PyObject* object, const char* name) {
  PyRef value = attr(object, name);
  if (!value) {
    PyErr_Clear();
    return std::nullopt;
  }
  return text_of(value.get());
}

// The `__name__` of the object's type as Python reads it, so that a metaclass defining its
// own is asked; none (no error pending) when that read fails or gives no str.
inline std::optional<std::string> type_name(PyObject* object) {
  return text_attr(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__");
}

// `json.<function>(argument)` through the interpreter's own json module, so Python sees
// exactly what that module makes of a value or a text.
inline PyRef json_call(const char* function, PyObject* argument) {
  PyRef json = import_module("json");
  if (!json) return {};
  PyRef callable = attr(json.get(), function);
  return callable ? call1(callable.get(), argument) : PyRef{};
}

// `json.loads(text)`.
inline PyRef json_loads(std::string_view text) {
  PyRef arg = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return arg ? json_call("loads", arg.get()) : PyRef{};
}

}  // namespace verided::py::pycall
