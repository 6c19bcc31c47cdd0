// Argument types of the schedule classes that the frame's loaders do not cover, and the
// mapping of scheduler errors to the scheduler exception family. Requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

#include "bindings/python/exception_families.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "workflow/cron.hpp"

namespace verided::py::sched {

// An unsigned 32-bit component: an int (or an object with an integer index); a negative
// value or one above 4294967295 raises OverflowError.
struct U32Arg {
  std::uint32_t value = 0;
};

inline ErrorValue scheduler_error_to_py(const workflow::SchedulerError& error) {
  if (std::holds_alternative<workflow::SchedulerError::InvalidCron>(error.kind))
    return custom_error(kInvalidCron, error.to_string());
  if (std::holds_alternative<workflow::SchedulerError::ScheduleNotFound>(error.kind))
    return custom_error(kScheduleNotFound, error.to_string());
  return custom_error(kSchedulerError, error.to_string());
}

}  // namespace verided::py::sched

namespace verided::py {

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
