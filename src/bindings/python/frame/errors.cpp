#include "bindings/python/frame/errors.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py {

namespace {

constexpr const char kPanicDoc[] =
    "Raised when a call into the native core fails internally (a broken invariant, a\n"
    "thread that cannot be started, an unexpected native error).\n"
    "\n"
    "It derives from BaseException, not Exception, so that a plain `except Exception`\n"
    "does not swallow it: such a failure is a defect, not an outcome to handle.";

constinit const ExceptionType kPanicException{"_verided.PanicException", kPanicDoc,
                                              &PyExc_BaseException};

std::string type_name_of(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  Py_ssize_t size = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

PyRef ErrorType::get() const {
  if (custom != nullptr) return custom->get();
  return PyRef::borrow(builtin != nullptr ? *builtin : PyExc_RuntimeError);
}

void ErrorValue::raise() const {
  if (type.pending) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return;
  }
  PyRef tp = type.get();
  if (!tp) return;  // creating the type failed; that failure is pending
  PyRef msg = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!msg) return;
  PyRef instance = PyRef::steal(PyObject_CallFunctionObjArgs(tp.get(), msg.get(), nullptr));
  if (!instance) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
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
  if (text == nullptr) PyErr_Clear();
  raise_type_mismatch(object, text ? text : "<failed to extract type name>");
}

void add_note_to_pending(std::string_view note) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
  PyRef result = text ? PyRef::steal(PyObject_CallMethod(value, "add_note", "O", text.get())) : PyRef{};
  if (!result) PyErr_Clear();  // an exception that refuses notes keeps its own message
  PyErr_Restore(type, value, tb);
}

std::string take_pending_error_text() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return "SystemError: attempted to fetch exception but none was set";
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), traceback = PyRef::steal(tb);
  std::string name = "<unknown>";
  if (PyRef q = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(t.get())))) {
    if (const char* s = PyUnicode_AsUTF8AndSize(q.get(), nullptr)) name = s;
  }
  PyErr_Clear();
  std::string text = "<exception str() failed>";
  if (PyRef s = PyRef::steal(PyObject_Str(v.get()))) {
    Py_ssize_t size = 0;
    if (const char* c = PyUnicode_AsUTF8AndSize(s.get(), &size)) text.assign(c, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return fmt::format("{}: {}", name, text);
}

std::string take_pending_exception_str() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return "attempted to fetch exception but none was set";
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), traceback = PyRef::steal(tb);
  PyErr_Clear();
  if (PyRef s = PyRef::steal(PyObject_Str(v.get()))) {
    Py_ssize_t size = 0;
    if (const char* c = PyUnicode_AsUTF8AndSize(s.get(), &size)) return std::string(c, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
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

void raise_current_cpp_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault("unknown native exception");
  }
}

}  // namespace verided::py
