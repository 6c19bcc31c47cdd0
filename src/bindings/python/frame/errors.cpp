/*
 * Moves failures across the Python boundary in both directions: deferred error values and caught
 * C++ exceptions become the pending Python error, and a pending Python error is taken out as an
 * object or as text. A deferred error is raised by building its whole exception instance first,
 * attributes and causes included, and filling the error slot last. Native cause chains are
 * redacted and rebuilt as nested RuntimeErrors, which that same step links through `__cause__`.
 * Whatever touches Python objects needs the interpreter lock; building an error value from a
 * string does not.
 */
#include "bindings/python/frame/errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "bindings/python/frame/exception_type.hpp"
#include "redact/driver_error.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::py {

namespace {

constexpr const char kPanicDoc[] =
    "Raised when a call into the native core fails internally (a broken invariant, a\n"
    "thread that cannot be started, an unexpected native error).\n"
    "\n"
    "It derives from BaseException, not Exception, so that a plain `except Exception`\n"
    "does not swallow it: such a failure is a defect, not an outcome to handle.";

// Takes the address of PyExc_BaseException, not its value: the address is a constant, so the
// object can be initialised before the interpreter runs.
constinit const ExceptionType kPanicException{"_verided.PanicException", kPanicDoc,
                                              &PyExc_BaseException};

std::string type_name_of(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  Py_ssize_t size = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    // The lookup failure is dropped so that the caller can still raise its own error with the
    // placeholder name.
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// Gives an owned reference for whichever alternative the attribute holds, or null with the error
// pending. Text is passed with its size, so an embedded NUL does not cut it short.
PyRef attribute_value(const ErrorAttribute& attribute) {
  return std::visit(
      [](const auto& v) -> PyRef {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return PyRef::borrow(Py_None);
        else if constexpr (std::is_same_v<V, std::string>)
          return PyRef::steal(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return PyRef::steal(PyLong_FromLongLong(v));
        else if constexpr (std::is_same_v<V, std::uint64_t>)
          return PyRef::steal(PyLong_FromUnsignedLongLong(v));
        else
          return PyRef::steal(v.make(v.arg));
      },
      attribute.value);
}

// False with the failure pending when a required attribute cannot be set.
bool set_attributes(PyObject* instance, const std::vector<ErrorAttribute>& attributes) {
  for (const auto& attribute : attributes) {
    PyRef value = attribute_value(attribute);
    // A value that could not be made and an assignment that failed are handled alike: both leave
    // an error pending.
    if (value && PyObject_SetAttrString(instance, attribute.name, value.get()) == 0) continue;
    if (attribute.required) return false;
    // Reporting also clears the error, so the next attribute starts with an empty slot.
    PyErr_WriteUnraisable(instance);
  }
  return true;
}

}  // namespace

PyRef ErrorType::get() const {
  // A custom type wins over a built-in one, and a value naming neither falls back to RuntimeError.
  if (custom != nullptr) return custom->get();
  return PyRef::borrow(builtin != nullptr ? *builtin : PyExc_RuntimeError);
}

namespace {

// The exception instance of a (not pending) error with its attributes set and its causes
// chained, or null with the failure to make it pending.
PyRef exception_instance(const ErrorValue& error) {
  PyRef tp = error.type.get();
  if (!tp) return {};  // creating the type failed; that failure is pending
  const std::string& message = error.message;
  PyRef msg = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!msg) return {};
  PyRef instance = PyRef::steal(PyObject_CallFunctionObjArgs(tp.get(), msg.get(), nullptr));
  // When a required attribute fails, the half-built instance is dropped and that failure stays
  // pending in its place.
  if (!instance || !set_attributes(instance.get(), error.attributes)) return {};
  if (error.cause) {
    // Recurses to the innermost cause first, so each instance is complete before it is linked. A
    // cause that cannot be built abandons the outer error too.
    PyRef cause = exception_instance(*error.cause);
    if (!cause) return {};
    PyException_SetCause(instance.get(), cause.release());  // steals the cause
  }
  return instance;
}

// A native cause as redaction reads it: its own text, and whether it is a driver error.
class CauseView final : public redact::ErrorObject {
 public:
  // Keeps only a reference, so the error must outlive the view; the callers here use it as a
  // temporary within one redaction call.
  explicit CauseView(const ChainedError& error) : error_(error) {}
  std::string display_text() const override { return error_.message(); }
  // No further cause is offered, because causes_of already walks the chain and each link is
  // rendered alone.
  const redact::ErrorObject* cause() const override { return nullptr; }
  const redact::DriverError* as_driver_error() const override {
    return dynamic_cast<const redact::DriverError*>(&error_);
  }

 private:
  const ChainedError& error_;
};

// Bounds the walk even if a source chain loops, and with it the recursion depth when the rebuilt
// causes are raised.
constexpr std::size_t kMaxChainedCauses = 16;

}  // namespace

void ErrorValue::raise() const {
  // Checked before any type is fetched, since a pending value names no type and would otherwise be
  // raised as RuntimeError.
  if (type.pending) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return;
  }
  PyRef instance = exception_instance(*this);
  // Whatever stopped the instance from being built is already pending and becomes the raised
  // error.
  if (!instance) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
}

namespace {

// The native error's causes, nearest first, up to and including the first driver error.
std::vector<const ChainedError*> causes_of(const ChainedError& native) {
  // The pointers are borrowed from the native error and are valid only while it lives. The native
  // error itself is not in the list.
  std::vector<const ChainedError*> causes;
  for (const ChainedError* cause = native.source(); cause != nullptr && causes.size() < kMaxChainedCauses;
       cause = cause->source()) {
    causes.push_back(cause);
    if (dynamic_cast<const redact::DriverError*>(cause) != nullptr) break;
  }
  return causes;
}

}  // namespace

ErrorValue with_stated_causes(ErrorValue error, const ChainedError& native) {
  for (const ChainedError* cause : causes_of(native)) {
    // A cause whose effect already quoted it (a nested build's refusal) is not said twice.
    std::string text = redact::driver_error_redact::redact_error_text(CauseView(*cause));
    // With message "no node" and causes "pool failed" and "timed out", the result is "no node:
    // pool failed: timed out". Had the first cause read "pool failed: timed out", the second would
    // be skipped. An empty text adds nothing, as every string ends with it.
    if (!std::string_view(error.message).ends_with(text)) error.message += ": " + text;
  }
  return with_causes(std::move(error), native);
}

ErrorValue with_causes(ErrorValue error, const ChainedError& native) {
  const std::vector<const ChainedError*> causes = causes_of(native);
  std::shared_ptr<const ErrorValue> chained;
  // Built from the far end, because each value holds its own cause: for A caused by B, B is made
  // first and then moved into A.
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
    ErrorValue cause = runtime_error(redact::driver_error_redact::redact_error_text(CauseView(**it)));
    cause.cause = std::move(chained);
    chained = std::make_shared<const ErrorValue>(std::move(cause));
  }
  // Replaces any cause the error already had, with null when the native error has no source.
  error.cause = std::move(chained);
  return error;
}

ErrorValue runtime_error(std::string message) { return {{&PyExc_RuntimeError}, std::move(message)}; }
ErrorValue type_error(std::string message) { return {{&PyExc_TypeError}, std::move(message)}; }
ErrorValue value_error(std::string message) { return {{&PyExc_ValueError}, std::move(message)}; }
ErrorValue custom_error(const ExceptionType& type, std::string message) {
  return {{nullptr, &type}, std::move(message)};
}

ErrorValue pending_error() { return {{nullptr, nullptr, true}, {}}; }

std::string type_mismatch_message(PyObject* object, std::string_view expected) {
  if (object == Py_None) return fmt::format("'None' is not an instance of '{}'", expected);
  return fmt::format("'{}' object is not an instance of '{}'", type_name_of(object), expected);
}

void raise_type_mismatch(PyObject* object, std::string_view expected) {
  type_error(type_mismatch_message(object, expected)).raise();
}

void raise_type_mismatch(PyObject* object, PyTypeObject* expected) {
  PyRef name = PyRef::steal(PyType_GetName(expected));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  // Without this, a failed name lookup would still be pending while the TypeError is being built.
  if (text == nullptr) PyErr_Clear();
  raise_type_mismatch(object, text ? text : "<failed to extract type name>");
}

bool warn_deprecated(const std::string& message) {
  PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return false;
  // A null result means the warning was raised as an exception, which is left pending for the
  // caller.
  PyRef done =
      PyRef::steal(PyObject_CallMethod(warnings.get(), "warn", "sO", message.c_str(), PyExc_DeprecationWarning));
  return static_cast<bool>(done);
}

void add_note_to_pending(std::string_view note) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Fetching empties the slot, so `add_note` runs with no error pending; the restore at the end
  // hands the three references back.
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
  PyRef result = text ? PyRef::steal(PyObject_CallMethod(value, "add_note", "O", text.get())) : PyRef{};
  if (!result) PyErr_Clear();  // an exception that refuses notes keeps its own message
  PyErr_Restore(type, value, tb);
}

TakenException take_normalised_exception() {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  // Normalising makes the value a real exception instance, which the callers rely on when they
  // attach a traceback or call str(). With nothing pending it does nothing and the three stay
  // null.
  PyErr_NormalizeException(&type, &value, &trace);
  return {PyRef::steal(type), PyRef::steal(value), PyRef::steal(trace)};
}

PyRef take_pending_exception() {
  TakenException taken = take_normalised_exception();
  // The value is returned alone, so the traceback has to be attached or it would be lost with the
  // triple.
  if (taken.value && taken.trace) PyException_SetTraceback(taken.value.get(), taken.trace.get());
  return std::move(taken.value);
}

std::string take_pending_error_text() {
  auto [t, v, traceback] = take_normalised_exception();
  if (!t) return "SystemError: attempted to fetch exception but none was set";
  std::string name = "<unknown>";
  if (PyRef q = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(t.get())))) {
    if (const char* s = PyUnicode_AsUTF8AndSize(q.get(), nullptr)) name = s;
  }
  // Clears a failed name lookup, since str() must not be called with an error pending.
  PyErr_Clear();
  // Stands in when str() fails, so a ValueError would read "ValueError: <exception str() failed>".
  std::string text = "<exception str() failed>";
  if (PyRef s = PyRef::steal(PyObject_Str(v.get()))) {
    Py_ssize_t size = 0;
    if (const char* c = PyUnicode_AsUTF8AndSize(s.get(), &size)) text.assign(c, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return fmt::format("{}: {}", name, text);
}

std::string take_pending_exception_str() {
  auto [t, v, traceback] = take_normalised_exception();
  if (!t) return "attempted to fetch exception but none was set";
  PyErr_Clear();
  if (PyRef s = PyRef::steal(PyObject_Str(v.get()))) {
    Py_ssize_t size = 0;
    if (const char* c = PyUnicode_AsUTF8AndSize(s.get(), &size)) return std::string(c, static_cast<std::size_t>(size));
  }
  // The exception's own str() failed: reported, not lost, before the type name stands in.
  PyErr_WriteUnraisable(v.get());
  std::string name = "?";
  if (PyRef q = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(t.get())))) {
    if (const char* s = PyUnicode_AsUTF8AndSize(q.get(), nullptr)) name = s;
  }
  PyErr_Clear();
  return fmt::format("<unprintable {} object>", name);
}

const ExceptionType& panic_exception() { return kPanicException; }

void raise_internal_fault(std::string_view message) {
  custom_error(kPanicException, std::string(message)).raise();
}

ErrorValue internal_fault(std::string message) { return custom_error(kPanicException, std::move(message)); }

namespace {

// A cancelled or timed-out wait is an outcome the caller can meet (a deadline passed, a
// peer went quiet); any other system error is the operating system's answer.
bool is_timeout(const std::error_code& code) {
  // Compared with the portable conditions, so codes from other categories that map to them match
  // too.
  return code == std::errc::operation_canceled || code == std::errc::timed_out;
}

bool is_timeout(const boost::system::error_code& code) {
  return code == boost::asio::error::operation_aborted || code == boost::asio::error::timed_out ||
         code == boost::system::errc::operation_canceled || code == boost::system::errc::timed_out;
}

void raise_system_error(bool timeout, int os_code, const char* what) {
  // TimeoutError is given the text alone, so its `errno` is None.
  if (timeout) {
    PyErr_SetString(PyExc_TimeoutError, what);
    return;
  }
  // OSError(errno, strerror) so that `e.errno` and the errno subclasses work.
  PyRef args = PyRef::steal(Py_BuildValue("(is)", os_code, what));
  // The tuple is unpacked into the constructor's arguments: where 2 is ENOENT, (2, text) arrives
  // as FileNotFoundError. If the tuple could not be made, that failure stays pending.
  if (args) PyErr_SetObject(PyExc_OSError, args.get());
}

}  // namespace

// Operational failures reaching the boundary become the Python exception a caller handles:
// only what is left (a broken invariant) is an internal fault.
void raise_current_cpp_exception() {
  // Rethrows the exception being handled, so this must run inside a catch block; with none active
  // the program terminates. The specific handlers must stay ahead of std::exception, which would
  // otherwise catch them all as internal faults.
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    // The size that failed is not known here; the text says what ran out.
    PyErr_Format(PyExc_MemoryError, "out of memory in a native call (%s)", e.what());
  } catch (const std::length_error& e) {
    // Thrown when a container is asked to grow past its maximum size, so it is treated as a failed
    // allocation.
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const boost::system::system_error& e) {
    raise_system_error(is_timeout(e.code()), e.code().value(), e.what());
  } catch (const std::system_error& e) {
    raise_system_error(is_timeout(e.code()), e.code().value(), e.what());
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault("unknown native exception");
  }
}

}  // namespace verided::py
