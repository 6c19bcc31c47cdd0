// Runtime: an Asio io_context with its own worker threads, on which Task coroutines run.
// `block_on` is the blocking bridge: it runs a task to completion for a caller that wants
// to wait, whatever thread it is called from (a plain thread, a worker of a multi-threaded
// runtime, or code running inside a single-threaded runtime).
//
// Thread safety: every member may be called from any thread, including the runtime's own
// workers. Timers, strands and co_spawn live in runtime.cpp; this header only needs the
// awaitable type.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/ts/netfwd.hpp>

#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::async {

enum class RuntimeFlavour {
  // N worker threads share one queue; a worker that blocks hands its place to a new one.
  MultiThread,
  // Exactly one worker thread; a blocking call made on it is offloaded to a helper thread.
  SingleThread,
};

// "MultiThread" or "CurrentThread" (the `ambient` field of the offload diagnostic).
std::string_view flavour_name(RuntimeFlavour flavour);

struct RuntimeOptions {
  RuntimeFlavour flavour = RuntimeFlavour::MultiThread;
  // Worker threads of a multi-threaded runtime; 0 means one per processor. A
  // single-threaded runtime always has one.
  std::size_t worker_threads = 0;
  // Worker threads are named "{thread_name}-{index}", cut to the 15 bytes Linux keeps.
  std::string thread_name = "verided-rt";
  // A single-threaded runtime without a worker of its own: its handlers run on the threads
  // that block on it (`block_on` drives it on the calling thread), and spawned tasks make
  // progress only while some caller does.
  bool caller_driven = false;
};

struct RuntimeError {
  std::string message;
};

class Runtime {
 public:
  // Starts the worker threads. Fails when the operating system refuses a thread.
  static Result<std::shared_ptr<Runtime>, RuntimeError> create(RuntimeOptions options = {});

  // Shuts the runtime down (see `shutdown`).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  RuntimeFlavour flavour() const;
  // The configured number of workers (a worker handing over its place to a replacement
  // does not change it).
  std::size_t worker_count() const;
  // Worker threads currently running, including a worker that is blocked in `block_on`
  // and has not retired yet; for tests and diagnostics.
  std::size_t live_threads() const;

  // The executor of the workers' io_context, for components that schedule work on this
  // runtime themselves (strands, timers). Callers include <boost/asio/any_io_executor.hpp>.
  boost::asio::any_io_executor executor() const;

  // Starts a detached task. A task that ends with an exception is logged and dropped.
  // After shutdown the task is discarded without running.
  void spawn(Task<void> task);

  // Runs the task to completion and returns its value, or rethrows its exception:
  //  - on a thread outside any runtime, the calling thread drives the task (no thread is
  //    created): what is dispatched or posted to the task's executor on the caller runs
  //    there, and once the task waits on another thread (I/O, a timer, a blocking call) it
  //    goes on among the workers while the caller waits; tasks it spawns run on the
  //    workers too. A caller-driven runtime runs everything on the calling thread;
  //  - on a worker of a multi-threaded runtime, a new worker first takes the caller's
  //    place, so that runtime keeps running its other tasks while the caller waits;
  //  - on the worker of a single-threaded runtime, the task is run from a scoped helper
  //    thread (2 MiB stack) that is joined before returning; the caller's verdict is
  //    installed in the helper's verifier slot (its unverified slot stays none).
  // Throws std::runtime_error when the runtime is or gets shut down before the task
  // completes, or when a needed thread cannot be started.
  template <class T>
  T block_on(Task<T> task);

  // Runs the task to completion and returns its value, or rethrows its exception, never
  // handing over a worker's place:
  //  - on a thread outside any runtime (a thread whose worker loop has already ended
  //    counts as outside), as `block_on` does;
  //  - on a thread inside any runtime (a worker of either flavour, or a thread driving
  //    one), the task is run from one scoped helper thread, as `block_on` does on the
  //    worker of a single-threaded runtime: DEBUG event "offloading to owning runtime"
  //    (target "verided_vantor::sync_runtime", field `ambient` the flavour name of the
  //    calling thread's runtime), the caller's verdict installed in the helper's verifier
  //    slot, the helper joined before returning. The calling thread's runtime loses the
  //    thread for the duration.
  // Throws as `block_on` does; "failed to spawn thread: {}" when the helper cannot start,
  // in which case the task has not run.
  template <class T>
  T block_on_offloaded(Task<T> task);

  // Stops the workers and joins them. Idempotent. Callers waiting in `block_on` are
  // released with an error. Called from one of this runtime's own workers it joins the
  // others and lets the calling worker end by itself once its current handler returns.
  void shutdown();
  bool is_shut_down() const;

  // The runtime whose worker (or helper driving it) the calling thread is, or nullptr.
  static Runtime* current();
  // The flavour of that runtime; nullopt on a thread outside any runtime.
  static std::optional<RuntimeFlavour> ambient_flavour();

  struct Impl;

 private:
  explicit Runtime(std::shared_ptr<Impl> impl);
  void run_to_completion(Task<void> task);
  void run_offloaded(Task<void> task);
  // Dispatches to one of the two above, so both take the same path for every T.
  template <class T>
  T complete(Task<T> task, void (Runtime::*run)(Task<void>));

  std::shared_ptr<Impl> impl_;
};

// `base`, carrying the clearance verdict that `current` carries when `current` is the
// executor of an operation a caller blocks on with a verdict (see below); else `base`
// itself. For a component that runs an operation's work on an executor of its own (a
// strand), so that its steps decide by the caller's verdict as the operation's own do.
boost::asio::any_io_executor with_verdict_of(const boost::asio::any_io_executor& current,
                                             boost::asio::any_io_executor base);

// Completes after the duration has elapsed on the awaiting task's executor.
Task<void> sleep_for(std::chrono::nanoseconds duration);

// The caller's data-classification clearance, as the blocking bridge carries it. Each
// thread has two slots:
//  - the unverified slot: a level (0 to 5) that a caller's scope states for the thread,
//    or none;
//  - the verifier slot: a fixed verdict installed for the duration of an operation handed
//    to another thread, or none.
// The verdict of a thread is the verifier slot's verdict when one is installed (even an
// absent one), else (verified, level) from the unverified slot, else absent. The
// database framework owns the meaning of the levels. Both slots belong to their thread;
// for an operation it blocks on, the runtime installs the caller's verdict (two bytes) in
// the verifier slot of whatever worker runs a step of it, and restores that worker's slots
// after the step.
enum class ClearanceState : std::uint8_t { Absent = 0, Unverified = 1, Verified = 2 };

struct ClearanceVerdict {
  ClearanceState state = ClearanceState::Absent;
  std::uint8_t rank = 255;  // meaningful only when verified

  static constexpr ClearanceVerdict absent() { return {}; }
  static constexpr ClearanceVerdict verified(std::uint8_t level) { return {ClearanceState::Verified, level}; }
  bool is_verified() const { return state == ClearanceState::Verified; }
  friend bool operator==(const ClearanceVerdict&, const ClearanceVerdict&) = default;
};

// The unverified slot: a level, or none (the byte 255 counts as none).
using CallerClearance = std::optional<std::uint8_t>;
CallerClearance current_caller_clearance();

// The calling thread's verdict (see above).
ClearanceVerdict current_clearance_verdict();

// Writes the unverified slot of the current thread and returns what it held, for a writer
// whose restore is not tied to a C++ scope (a Python guard's enter and exit).
CallerClearance replace_caller_clearance(CallerClearance clearance);

// Writes the unverified slot of the current thread and restores the previous value on exit.
class CallerClearanceScope {
 public:
  explicit CallerClearanceScope(CallerClearance clearance);
  ~CallerClearanceScope();
  CallerClearanceScope(const CallerClearanceScope&) = delete;
  CallerClearanceScope& operator=(const CallerClearanceScope&) = delete;

 private:
  CallerClearance previous_;
};

// Installs a fixed verdict in the current thread's verifier slot and puts back what the
// slot held before on exit.
class ClearanceVerdictScope {
 public:
  explicit ClearanceVerdictScope(ClearanceVerdict verdict);
  ~ClearanceVerdictScope();
  ClearanceVerdictScope(const ClearanceVerdictScope&) = delete;
  ClearanceVerdictScope& operator=(const ClearanceVerdictScope&) = delete;

 private:
  std::optional<ClearanceVerdict> previous_;
};

// Both slots of a thread, as the runtime carries them.
struct ClearanceSlots {
  CallerClearance unverified;
  std::optional<ClearanceVerdict> verifier;

  bool empty() const { return !unverified && !verifier; }
  friend bool operator==(const ClearanceSlots&, const ClearanceSlots&) = default;
};
ClearanceSlots current_clearance_slots();

// Sets both slots of the current thread and restores them on exit; `{}` clears them.
class ClearanceSlotsScope {
 public:
  explicit ClearanceSlotsScope(ClearanceSlots slots);
  ~ClearanceSlotsScope();
  ClearanceSlotsScope(const ClearanceSlotsScope&) = delete;
  ClearanceSlotsScope& operator=(const ClearanceSlotsScope&) = delete;

 private:
  ClearanceSlots previous_;
};

namespace detail {
// The result travels through a shared slot, so a caller released early by a shutdown
// never leaves the task writing into a dead stack frame.
template <class T>
Task<void> store_result(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

template <class T>
T Runtime::complete(Task<T> task, void (Runtime::*run)(Task<void>)) {
  if constexpr (std::is_void_v<T>) {
    (this->*run)(std::move(task));
  } else {
    auto out = std::make_shared<std::optional<T>>();
    (this->*run)(detail::store_result(std::move(task), out));
    return std::move(**out);
  }
}

template <class T>
T Runtime::block_on(Task<T> task) {
  return complete(std::move(task), &Runtime::run_to_completion);
}

template <class T>
T Runtime::block_on_offloaded(Task<T> task) {
  return complete(std::move(task), &Runtime::run_offloaded);
}

}  // namespace verided::async
