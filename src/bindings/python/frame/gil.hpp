// Interpreter-lock bookkeeping of the binding layer: the per-thread nesting count, the
// deferred reference-count pool, and RAII guards for entering binding code, releasing the
// lock around blocking work and taking it from a thread the interpreter did not start.
//
// The nesting count is per thread: greater than zero while the thread holds the lock
// through binding code, zero when it does not, negative while the thread must not touch
// the interpreter at all. The pool is process-wide and thread-safe.
#pragma once

#include <Python.h>

namespace verided::py {

// The calling thread's nesting count (see above).
int& gil_nesting();

// True when the calling thread holds the interpreter lock through binding code.
inline bool gil_held() { return gil_nesting() > 0; }

// Queues a decrement of the object's reference count; safe without the lock.
void defer_decref(PyObject* object);

// Applies the queued decrements. Requires the lock.
void apply_deferred_decrefs();

// Marks one entry from the interpreter into binding code (a method, slot or exec step);
// the interpreter lock is held. Applies the deferred pool on the way in.
class BindingEntry {
 public:
  BindingEntry();
  ~BindingEntry();
  BindingEntry(const BindingEntry&) = delete;
  BindingEntry& operator=(const BindingEntry&) = delete;
};

// Releases the interpreter lock for the guard's lifetime. The nesting count is saved and
// zeroed meanwhile, and the pool is applied once the lock is back.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  int saved_nesting_;
  PyThreadState* state_;
};

// Takes the interpreter lock on any thread (also one the interpreter never saw) for the
// guard's lifetime, as binding code.
class GilAcquire {
 public:
  GilAcquire();
  ~GilAcquire();
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace verided::py
