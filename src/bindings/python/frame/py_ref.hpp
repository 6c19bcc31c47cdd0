// PyRef: an owning reference to a Python object. Moving is free on any thread; copying
// needs the interpreter lock (`clone`). Dropping a reference on a thread that does not
// hold the lock through binding code queues the decrement in the deferred pool, so a
// PyRef may end its life anywhere (inside a coroutine frame on a worker, for instance).
#pragma once

#include <Python.h>

#include <utility>

#include "bindings/python/frame/gil.hpp"

namespace verided::py {

class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (may be null).
  static PyRef steal(PyObject* object) { return PyRef(object); }
  // Adds a reference to a borrowed object. Requires the lock.
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(); }

  // Another reference to the same object. Requires the lock.
  PyRef clone() const { return borrow(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up ownership: the caller now owns the reference.
  PyObject* release() { return std::exchange(object_, nullptr); }

  void reset() {
    if (PyObject* o = std::exchange(object_, nullptr)) {
      if (gil_held())
        Py_DECREF(o);
      else
        defer_decref(o);
    }
  }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace verided::py
