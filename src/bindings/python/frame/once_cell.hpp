// GilOnceCell: a process-wide slot that is filled once with a Python object and then
// keeps it for the life of the process (type objects, exception types).
//
// Filling happens under the interpreter lock, but a thread releases the lock before it
// waits on the cell's once-guard and takes it back afterwards; only the thread that runs
// the initialiser takes the lock inside the guard. That order rules out the deadlock
// between a thread holding the lock while waiting for the guard and the initialising
// thread waiting for the lock. Reading a filled cell is one atomic load.
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

class GilOnceCell {
 public:
  constexpr GilOnceCell() = default;
  GilOnceCell(const GilOnceCell&) = delete;
  GilOnceCell& operator=(const GilOnceCell&) = delete;

  // The stored object (borrowed), or null while empty.
  PyObject* peek() const { return value_.load(std::memory_order_acquire); }

  // Returns the stored object (borrowed: the cell keeps it), running `init` first if the
  // cell is empty. `init` runs with the lock held and returns a new reference, or null
  // with a Python error set, in which case the cell stays empty and null is returned.
  // Requires the lock.
  template <class Init>
  PyObject* get_or_init(Init&& init) {
    if (PyObject* v = peek()) return v;
    PyThreadState* state = PyEval_SaveThread();
    bool lock_taken_back = false;
    {
      std::lock_guard guard(once_);
      if (peek() == nullptr) {
        PyEval_RestoreThread(state);
        lock_taken_back = true;
        if (PyObject* made = init()) value_.store(made, std::memory_order_release);
      }
    }
    if (!lock_taken_back) PyEval_RestoreThread(state);
    return peek();
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex once_;
};

// The module `name`, imported on the first call and kept in `cell` for the life of the
// process: a new reference, or null with the import's error pending (a later call tries
// the import again). Requires the lock.
inline PyRef cached_module(GilOnceCell& cell, const char* name) {
  return PyRef::borrow(cell.get_or_init([name] { return PyImport_ImportModule(name); }));
}

// `asyncio`, imported once: the awaitable forms of blocking calls and the typed handlers
// ask for it on every call. Same contract as `cached_module`.
inline PyRef asyncio_module() {
  static GilOnceCell cell;
  return cached_module(cell, "asyncio");
}

}  // namespace verided::py
