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

// Interpreter exit. A daemon thread that takes the lock back once the interpreter is being
// torn down is ended by the interpreter with a forced unwind, which cannot pass through
// the binding's C++ frames and would abort the process. So the exit hook marks the moment
// exit begins, and from then on a thread coming back from a released lock (GilRelease)
// parks for good instead, except the thread that runs the exit itself.
//
// Installs the frame's `atexit` hook once per process. Requires the lock; false with the
// error pending when the hook cannot be registered.
bool watch_interpreter_exit();
// Marks exit on the calling thread (which holds the lock) and lets every thread already on
// its way back into the interpreter take the lock first, and every foreign thread's call
// under way end, while it is still whole.
void mark_interpreter_exiting();
bool interpreter_exiting();
// Never returns: the calling thread waits until the process ends.
[[noreturn]] void park_forever();

// Releases the interpreter lock for the guard's lifetime. The nesting count is saved and
// zeroed meanwhile, and the pool is applied once the lock is back. Past interpreter exit
// the destructor parks the thread instead (see above).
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
// guard's lifetime, as binding code. Past interpreter exit the constructor parks the thread
// instead (see above); a guard that took the lock on a thread which did not hold it counts
// as a call in flight that the exit hook lets finish (for a bounded time) before the
// interpreter is torn down.
//
// On a thread the interpreter never saw, the interpreter makes a thread state for the guard
// and destroys it at the end. `ThreadState::Kept` keeps that state for the thread's later
// guards instead: making one costs an allocation and a mapping of its frame stack, whose
// removal interrupts every processor the process runs on, which a pool thread calling
// Python for every request pays each time. A kept state is deleted when its thread ends
// (left to the interpreter once its exit has begun). What Python keeps per thread state
// then outlives the guard: a caller that must start clean each time (a request handler's
// context variables) runs its calls in `run_in_new_context`.
class GilAcquire {
 public:
  enum class ThreadState : unsigned char { Transient, Kept };

  explicit GilAcquire(ThreadState thread_state = ThreadState::Transient);
  ~GilAcquire();
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_;
  // The guard made the thread's kept state: it ends by releasing the lock, keeping the state.
  bool made_kept_state_ = false;
};

}  // namespace verided::py
