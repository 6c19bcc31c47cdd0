// Errors on their way to Python. An ErrorValue is a deferred error: the getter of the
// type to raise and an owned message. It can be built on any thread (inside a task, say);
// only `raise` touches the interpreter, under the lock, where the type is fetched and
// called with the message as its only argument.
//
// PanicException (`_verided.PanicException`, a BaseException subclass that is not listed
// in `__all__`) carries failures that must not be caught as ordinary errors: a C++
// exception escaping a binding call, a broken invariant, a thread that cannot start.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

struct ExceptionType;

// Either one of the interpreter's built-in exception classes or a type of ours.
struct ErrorType {
  PyObject* const* builtin = nullptr;
  const ExceptionType* custom = nullptr;
  bool pending = false;  // the Python error is already set (see pending_error)

  // A new reference to the type, or null with a Python error set.
  PyRef get() const;
};

struct ErrorValue {
  ErrorType type;
  std::string message;

  // Sets the Python error: the type called with the message. Requires the lock.
  void raise() const;
};

ErrorValue runtime_error(std::string message);
ErrorValue type_error(std::string message);
ErrorValue value_error(std::string message);
ErrorValue custom_error(const ExceptionType& type, std::string message);
// For a failure whose Python error is already set (a conversion, a raising warning): the
// error is left as it is when the value is raised. Should none be set by then, raising it
// sets SystemError "attempted to fetch exception but none was set".
ErrorValue pending_error();

// "'{type name}' object is not an instance of '{expected}'", or for None
// "'None' is not an instance of '{expected}'".
std::string type_mismatch_message(PyObject* object, std::string_view expected);
// Raises the TypeError above. Requires the lock.
void raise_type_mismatch(PyObject* object, std::string_view expected);
// The same with the expected class's __name__.
void raise_type_mismatch(PyObject* object, PyTypeObject* expected);

// Adds a PEP 678 note to the pending exception (through its `add_note` method).
void add_note_to_pending(std::string_view note);

// Takes the pending exception and renders it as "{qualified type name}: {str(value)}";
// clears it. "attempted to fetch exception but none was set" when none is pending.
std::string take_pending_error_text();

// Takes the pending exception and renders it as its str() alone; when str() itself fails,
// "<unprintable {type name} object>". Clears it.
std::string take_pending_exception_str();

// The internal-fault exception type and its raise.
const ExceptionType& panic_exception();
void raise_internal_fault(std::string_view message);
// The same as a deferred error value.
ErrorValue internal_fault(std::string message);

// Inside a catch block: raises the caught C++ exception as an internal fault.
void raise_current_cpp_exception();

}  // namespace verided::py
