// LoopQueue: runs steps of tasks on a thread that serves an event loop of its own (the
// thread of a Python asyncio loop, say) instead of on a runtime's workers, so that a task
// started there and finished there crosses no other thread unless it has to.
//
//  - `start(task)`, on the owner thread, runs the task at once on that thread, up to its
//    first suspension on another thread; what its steps dispatch meanwhile runs there too.
//  - A step handed back from a plain thread (a blocking-pool thread returning from its
//    call) is queued for the owner, and the queue's eventfd (`fd()`) becomes readable when
//    the queue was empty; the owner runs the queue with `run_ready()` when it is.
//  - A step handed over from a runtime worker (an I/O completion, a timer) or posted as
//    new work (`asio::post`, `co_spawn`) goes to the runtime's workers and stays there:
//    native asynchronous work runs where it always ran, and only what the owner can run
//    at once, or what a blocking thread hands back, is run by the owner.
// Timers and sockets a task makes on its executor belong to the runtime's io_context.
//
// Thread safety: `start` and `run_ready` are called on the owner thread only; `post` and
// the executor's hand-offs from any thread. Steps queued for an owner that never runs the
// queue again (its loop has stopped) are kept, never run nor destroyed elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::async {

class Runtime;

class LoopQueue {
 public:
  // A queue whose tasks use `runtime`'s io_context for their I/O and workers for the work
  // they post; the error text when the eventfd cannot be had.
  static Result<std::shared_ptr<LoopQueue>, std::string> open(const Runtime& runtime);

  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  // Readable while steps wait for `run_ready()`.
  int fd() const;
  // Starts a detached task on the calling (owner) thread and runs what it leaves ready
  // there; returns at its first suspension on another thread, or at its end. A task that
  // ends with an exception is logged and dropped.
  void start(Task<void> task);
  // Runs every queued step, and what they queue in turn, on the calling (owner) thread.
  void run_ready();
  // Queues a step for the owner (any thread); run at once when called by a step the owner
  // is running, after it returns.
  void post(std::move_only_function<void()> step);
  // True while the calling thread runs this queue's steps (inside `start` or `run_ready`).
  bool running_here() const;

  struct State;

 private:
  explicit LoopQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace verided::async
