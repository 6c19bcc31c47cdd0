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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "core/error.hpp"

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

// An attribute set on the exception instance when it is raised (a typed error's fields).
// Its value is None, a str, an int, or an object that `make(arg)` returns as a new
// reference (null with an error pending when it cannot). A `required` attribute that cannot
// be set makes that failure the raised error; any other is reported as unraisable and the
// exception is raised without it.
struct ErrorAttribute {
  struct Object {
    PyObject* (*make)(int arg) = nullptr;
    int arg = 0;
  };
  const char* name = nullptr;
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, Object> value;
  bool required = false;
};

struct ErrorValue {
  ErrorType type;
  std::string message;
  std::vector<ErrorAttribute> attributes;  // set in this order
  // The error this one wraps: made first when this one is raised, and its `__cause__`.
  std::shared_ptr<const ErrorValue> cause;

  // Sets the Python error: the type called with the message, then the attributes set on
  // the instance, then its cause chained. Requires the lock.
  void raise() const;

  ErrorValue&& with(ErrorAttribute attribute) && {
    attributes.push_back(std::move(attribute));
    return std::move(*this);
  }
};

ErrorValue runtime_error(std::string message);
ErrorValue type_error(std::string message);
ErrorValue value_error(std::string message);
ErrorValue custom_error(const ExceptionType& type, std::string message);
// For a failure whose Python error is already set (a conversion, a raising warning): the
// error is left as it is when the value is raised. Should none be set by then, raising it
// sets SystemError "attempted to fetch exception but none was set".
ErrorValue pending_error();

// `error` with the causes of the native error it reports chained behind it: the native
// error's source, that one's source and so on (at most 16), each a RuntimeError with the
// cause's own text redacted as driver errors are, up to and including the first driver
// error. Raised, each is the `__cause__` of the one before.
ErrorValue with_causes(ErrorValue error, const ChainedError& native);
// The same, with each cause's redacted text also ending the error's own text (": " before
// each, a cause the text already ends with left out), for an error whose own text does not
// say why (a node that could not be made).
ErrorValue with_stated_causes(ErrorValue error, const ChainedError& native);

// "'{type name}' object is not an instance of '{expected}'", or for None
// "'None' is not an instance of '{expected}'".
std::string type_mismatch_message(PyObject* object, std::string_view expected);
// Raises the TypeError above. Requires the lock.
void raise_type_mismatch(PyObject* object, std::string_view expected);
// The same with the expected class's __name__.
void raise_type_mismatch(PyObject* object, PyTypeObject* expected);

// Calls `warnings.warn(message, DeprecationWarning)`: the default stack level, so the
// filters see the caller's code. False with the error pending when the warning was turned
// into an error (or `warnings` could not be imported). Requires the lock.
bool warn_deprecated(const std::string& message);

// Adds a PEP 678 note to the pending exception (through its `add_note` method).
void add_note_to_pending(std::string_view note);

// The pending exception as the interpreter's error slot held it, normalised.
struct TakenException {
  PyRef type, value, trace;
};

// Takes the pending exception out of the error slot, normalised; clears it. All three are
// null when none is pending. Requires the lock.
TakenException take_normalised_exception();

// Takes the pending exception as its (normalised) value, its traceback attached; clears it.
// Null when none is pending. Requires the lock.
PyRef take_pending_exception();

// Takes the pending exception and renders it as "{qualified type name}: {str(value)}";
// clears it. "attempted to fetch exception but none was set" when none is pending.
std::string take_pending_error_text();

// Takes the pending exception and renders it as its str() alone; when str() itself fails,
// that failure goes to the unraisable hook and the text is "<unprintable {type name}
// object>". Clears it.
std::string take_pending_exception_str();

// The internal-fault exception type and its raise.
const ExceptionType& panic_exception();
void raise_internal_fault(std::string_view message);
// The same as a deferred error value.
ErrorValue internal_fault(std::string message);

// Inside a catch block: raises the caught C++ exception as an internal fault.
void raise_current_cpp_exception();

}  // namespace verided::py
