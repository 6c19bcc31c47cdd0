// The awaitable form of a blocking method: its converted inputs are packed into a deferred
// call, wrapped in a built-in function whose self is a capsule owning that call, and
// handed to `asyncio.to_thread`, which runs the function on a worker of the event loop's
// default executor, in a copy of the awaiting task's context. The function ignores its
// arguments and runs the call's `run()`; the capsule releases the call with the function.
//
// `OnceSlot` is the inputs' cell: a lock guarding an optional value that the first run
// takes out, so a second run of the same function finds it empty and can say so.
//
// Requires the interpreter lock, except `OnceSlot::take`.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

template <class T>
class OnceSlot {
 public:
  explicit OnceSlot(T value) : value_(std::move(value)) {}

  // The value on the first call, nothing on every later one.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    std::optional<T> out;
    out.swap(value_);
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

namespace detail {

template <class Call>
struct DeferredCallType {
  static constexpr const char kCapsuleName[] = "verided.deferred_call";

  static Call* of(PyObject* capsule) { return static_cast<Call*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

  static PyObject* invoke(PyObject* self, PyObject*, PyObject*) {
    BindingEntry entry;
    try {
      Call* call = of(self);
      return call == nullptr ? nullptr : call->run().release();
    } catch (...) {
      raise_current_cpp_exception();
      return nullptr;
    }
  }

  static void free(PyObject* capsule) { delete of(capsule); }

  static inline PyMethodDef def{"deferred_call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&invoke)),
                                METH_VARARGS | METH_KEYWORDS, nullptr};
};

}  // namespace detail

// The coroutine of `asyncio.to_thread(fn)` where `fn` runs `call->run()` (a `PyRef`, null
// with the error pending). Null with the error pending when the function cannot be made,
// `asyncio` cannot be imported or `to_thread` fails; `call` is released then.
template <class Call>
PyRef to_thread_awaitable(std::unique_ptr<Call> call) {
  using Type = detail::DeferredCallType<Call>;
  PyRef capsule = PyRef::steal(PyCapsule_New(call.get(), Type::kCapsuleName, &Type::free));
  if (!capsule) return PyRef();
  call.release();  // the capsule owns it now
  PyRef fn = PyRef::steal(PyCFunction_NewEx(&Type::def, capsule.get(), nullptr));
  if (!fn) return PyRef();
  PyRef asyncio = asyncio_module();
  if (!asyncio) return PyRef();
  return PyRef::steal(PyObject_CallMethod(asyncio.get(), "to_thread", "O", fn.get()));
}

}  // namespace verided::py
