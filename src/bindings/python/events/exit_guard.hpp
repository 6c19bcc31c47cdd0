// Blocking calls that survive interpreter exit. A daemon thread that is inside a blocking
// bus call when the interpreter shuts down would, on taking the interpreter lock back, be
// ended by the interpreter with a forced unwind through C++ frames that cannot pass it,
// which aborts the process. The event-bus classes therefore release the lock through
// `call_unlocked` (`run_unlocked` for a task), which parks the thread for good instead once
// exit has begun, and install an `atexit` hook (`watch_interpreter_exit`) that marks that
// moment.
#pragma once

#include <atomic>
#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "async/runtime.hpp"

namespace verided::py::events {

// Installs the exit hook once per process. Requires the interpreter lock; false with the
// error pending when the hook cannot be registered.
bool watch_interpreter_exit();

// Set by the exit hook.
bool interpreter_exiting();

// Never returns: the calling thread waits until the process ends.
[[noreturn]] void park_forever();

// Threads inside `call_unlocked` that have not taken the lock back yet. The exit hook lets
// them all either take it (before the interpreter starts tearing down) or park.
std::atomic<int>& unlocked_callers();

// Runs `f` on this thread with the interpreter lock released and takes the lock back
// afterwards, unless the interpreter is exiting: then the thread parks for good.
template <class F>
auto call_unlocked(F&& f) {
  unlocked_callers().fetch_add(1, std::memory_order_acq_rel);
  const int saved = std::exchange(gil_nesting(), 0);
  PyThreadState* state = PyEval_SaveThread();
  struct Relock {
    int saved;
    PyThreadState* state;
    ~Relock() {
      if (interpreter_exiting()) {
        unlocked_callers().fetch_sub(1, std::memory_order_acq_rel);
        park_forever();
      }
      PyEval_RestoreThread(state);
      unlocked_callers().fetch_sub(1, std::memory_order_acq_rel);
      gil_nesting() = saved;
      apply_deferred_decrefs();
    }
  } relock{saved, state};
  return std::forward<F>(f)();
}

// Runs the task on the runtime that way, as the frame's block_on does.
template <class T>
T run_unlocked(async::Runtime& runtime, async::Task<T> task) {
  return call_unlocked([&]() -> T { return runtime.block_on(std::move(task)); });
}

}  // namespace verided::py::events
