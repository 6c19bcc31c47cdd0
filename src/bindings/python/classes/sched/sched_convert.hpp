// Argument types of the schedule classes that the frame's loaders do not cover, and the
// mapping of scheduler errors to the scheduler exception family. Requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "bindings/python/exception_families.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/cron.hpp"

namespace verided::py::sched {

// A flag given as a Python bool or a NumPy boolean scalar (read through its truth value).
struct FlagArg {
  bool value = true;
};

// An unsigned 32-bit component: an int (or an object with an integer index); a negative
// value or one above 4294967295 raises OverflowError.
struct U32Arg {
  std::uint32_t value = 0;
};

inline bool is_numpy_bool(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  const char* m = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  if (m == nullptr || std::strcmp(m, "numpy") != 0) {
    PyErr_Clear();
    return false;
  }
  PyRef name = PyRef::steal(PyType_GetName(type));
  const char* n = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (n == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::strcmp(n, "bool_") == 0 || std::strcmp(n, "bool") == 0;
}

inline ErrorValue scheduler_error_to_py(const core::SchedulerError& error) {
  if (std::holds_alternative<core::SchedulerError::InvalidCron>(error.kind))
    return custom_error(kInvalidCron, error.to_string());
  if (std::holds_alternative<core::SchedulerError::ScheduleNotFound>(error.kind))
    return custom_error(kScheduleNotFound, error.to_string());
  return custom_error(kSchedulerError, error.to_string());
}

}  // namespace verided::py::sched

namespace verided::py {

template <>
struct Loader<sched::FlagArg> {
  bool load(PyObject* o) {
    if (PyBool_Check(o)) {
      value.value = o == Py_True;
      return true;
    }
    if (is_numpy_bool_checked(o)) {
      int truth = PyObject_IsTrue(o);
      if (truth < 0) return false;
      value.value = truth != 0;
      return true;
    }
    raise_type_mismatch(o, "bool");
    return false;
  }
  static bool is_numpy_bool_checked(PyObject* o) { return sched::is_numpy_bool(o); }
  sched::FlagArg get() { return value; }
  sched::FlagArg value;
};

template <>
struct Loader<sched::U32Arg> {
  bool load(PyObject* o) {
    Loader<std::uint64_t> wide;
    if (!wide.load(o)) return false;
    if (wide.value > 0xFFFFFFFFull) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    value.value = static_cast<std::uint32_t>(wide.value);
    return true;
  }
  sched::U32Arg get() { return value; }
  sched::U32Arg value;
};

}  // namespace verided::py
