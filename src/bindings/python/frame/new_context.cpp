/*
 * Runs a native body through the Python method Context.run, wrapped as a C function whose self is
 * a capsule. The capsule points to a record on the caller's stack, which brings back whether the
 * body started and what it threw. If setup fails before that, the body is called directly.
 */
#include "bindings/python/frame/new_context.hpp"

#include <Python.h>

#include <exception>

#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

namespace {

constexpr const char* kCapsuleName = "verided._verided.context_body";

struct ContextBody {
  void (*call)(void*);
  void* body;
  bool ran = false;
  // A C++ exception must not unwind through the interpreter's frames: it is carried past them.
  std::exception_ptr error;
};

PyObject* run_context_body(PyObject* capsule, PyObject*) {
  auto* body = static_cast<ContextBody*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (body == nullptr) return nullptr;
  // Set before the call, so that a body that throws still counts as run and is not repeated by the
  // fallback.
  body->ran = true;
  try {
    body->call(body->body);
  } catch (...) {
    body->error = std::current_exception();
  }
  return Py_NewRef(Py_None);
}

PyMethodDef g_context_body_def{"_verided_context_body", &run_context_body, METH_NOARGS, nullptr};

// contextvars.Context, looked up once for the process (borrowed); null with the error pending.
PyObject* context_type() {
  static GilOnceCell cell;
  return cell.get_or_init([] {
    PyObject* module = PyImport_ImportModule("contextvars");
    PyObject* type = module != nullptr ? PyObject_GetAttrString(module, "Context") : nullptr;
    Py_XDECREF(module);
    return type;
  });
}

}  // namespace

void detail::run_in_new_context(void (*call)(void*), void* body) {
  ContextBody entry{call, body};
  PyObject* type = context_type();
  PyRef context = type != nullptr ? PyRef::steal(PyObject_CallNoArgs(type)) : PyRef();
  // No destructor is given because entry is a local of this frame, valid only until this function
  // returns.
  PyRef capsule = context ? PyRef::steal(PyCapsule_New(&entry, kCapsuleName, nullptr)) : PyRef();
  PyRef function = capsule ? PyRef::steal(PyCFunction_New(&g_context_body_def, capsule.get())) : PyRef();
  PyRef done = function ? PyRef::steal(PyObject_CallMethod(context.get(), "run", "O", function.get())) : PyRef();
  if (!done) {
    PyErr_Clear();
    // Reached with ran false only if the body never started; an exception from this direct call
    // propagates by itself, not through entry.error.
    if (!entry.ran) call(body);
  }
  if (entry.error) std::rethrow_exception(entry.error);
}

}  // namespace verided::py
