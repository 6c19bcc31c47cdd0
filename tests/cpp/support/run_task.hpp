// Running tasks to completion in tests. A TaskRunner owns a runtime and runs tasks on it
// while the calling test thread waits; `run_task` uses one runner that every test of the
// process shares, `run_task_alone` a runner made for the one task and torn down after it.
//
// Thread safety: every function may be called from any thread, including from inside a
// task that runs on another runtime (see `Runtime::block_on`).
#pragma once

#include <cassert>
#include <memory>
#include <utility>

#include "async/runtime.hpp"

namespace verided::async::testing {

class TaskRunner {
 public:
  // Starts the runtime's workers; throws when they cannot start.
  explicit TaskRunner(RuntimeOptions options = {RuntimeFlavour::MultiThread, 4, "test-rt"})
      : runtime_(Runtime::create(std::move(options)).value()) {}
  // Shuts the runtime down: whatever a task left on it (timers, idle connections, tasks it
  // started) is dropped with its io_context.
  ~TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs the task on this runner's workers and returns its value, or rethrows its exception.
  template <class T>
  T run(Task<T> task) {
    return runtime_->block_on(std::move(task));
  }

  // Starts the task without waiting for it.
  void spawn(Task<void> task) { runtime_->spawn(std::move(task)); }

  // Returns once a task spawned before this call has run up to its first wait: a
  // single-threaded runtime runs what is posted to it in order, so an empty task posted
  // after it completes only then.
  // REQUIRES: the runtime is single-threaded and the caller is not one of its threads.
  void settle() {
    assert(runtime_->flavour() == RuntimeFlavour::SingleThread);
    run([]() -> Task<void> { co_return; }());
  }

 private:
  std::shared_ptr<Runtime> runtime_;
};

// The runner every test of the process shares: four workers, started on first use and
// never shut down.
inline TaskRunner& shared_runner() {
  static TaskRunner runner;
  return runner;
}

template <class T>
T run_task(Task<T> task) {
  return shared_runner().run(std::move(task));
}

// Runs the task on a one-worker runtime of its own, shut down before this returns: for
// tests whose subject is what a task leaves on its context once it is gone.
template <class T>
T run_task_alone(Task<T> task) {
  TaskRunner alone({RuntimeFlavour::MultiThread, 1, "test-alone"});
  return alone.run(std::move(task));
}

}  // namespace verided::async::testing
