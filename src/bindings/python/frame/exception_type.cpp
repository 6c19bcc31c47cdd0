/*
 * Builds an exception type through its cell, its base first, and returns a new reference to it, or
 * null with an error pending.
 */
#include "bindings/python/frame/exception_type.hpp"

#include <string>

#include "bindings/python/frame/errors.hpp"

namespace verided::py {

PyRef ExceptionType::get() const {
  // Carries the creation error's text out of the initializer, so that the report is raised only
  // after `get_or_init` has returned.
  std::string failure;
  PyObject* type = cell.get_or_init([&]() -> PyObject* {
    PyRef base_type = base != nullptr ? base->get() : PyRef::borrow(*builtin_base);
    if (!base_type) return nullptr;  // the base's own failure is pending
    PyObject* made = PyErr_NewExceptionWithDoc(qualified_name, doc, base_type.get(), nullptr);
    if (made == nullptr) failure = take_pending_error_text();
    return made;
  });
  if (type != nullptr) return PyRef::borrow(type);
  // Empty when the base failed: that error is already pending and is left as it is.
  if (!failure.empty()) {
    std::string message = "Failed to initialize new exception type.: " + failure;
    if (this == &panic_exception())
      PyErr_SetString(PyExc_SystemError, message.c_str());  // no fault type to report with
    else
      raise_internal_fault(message);
  }
  return {};
}

}  // namespace verided::py
