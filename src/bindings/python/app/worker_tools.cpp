// `ShutdownToken` and `EventLoopWatchdog`: tools for long-running worker processes. The
// token is a one-way cancellation flag; the watchdog owns, between start() and stop(), a
// task on the infrastructure area's shared runtime that logs when that runtime stalls.
#include <string>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/app/infra_setup_classes.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py::app {

// The slot lives on the heap because a mutex can be neither moved nor copied; holding it through a
// pointer is what lets the move constructor be defaulted. No task is started here: that waits for
// start().
PyEventLoopWatchdog::PyEventLoopWatchdog(std::uint64_t check, std::uint64_t warn, std::uint64_t error,
                                         std::uint64_t grace)
    : slot(std::make_unique<Slot>()),
      check_interval_ms(check),
      warn_threshold_ms(warn),
      error_threshold_ms(error),
      startup_grace_ms(grace) {}

// Runs for moved-from objects too, so it has to cope with an empty slot. Otherwise it aborts the
// task if a handle is left, which covers a Python object that is dropped without stop().
PyEventLoopWatchdog::~PyEventLoopWatchdog() {
  // Moving a unique_ptr leaves the source null, and locking through it would dereference a null
  // pointer.
  if (!slot) return;  // moved from
  std::lock_guard lock(slot->mu);
  // A handle left after its task ended is aborted as well; only an empty slot skips the call.
  if (slot->handle) slot->handle->abort();
  slot->handle.reset();
}

namespace {

// ---- ShutdownToken ----

PyShutdownToken token_new() { return {std::make_shared<async::CancellationToken>()}; }
// Takes the object as const because the flag lives in the shared token, not in the wrapper. Native
// code that holds a copy of the shared pointer sees the same cancellation.
void token_cancel(const PyShutdownToken& t) { t.token->cancel(); }
// Reads the current state without waiting, so a worker has to ask again at each point where it is
// willing to stop.
bool token_is_cancelled(const PyShutdownToken& t) { return t.token->is_cancelled(); }
// Prints the flag in lower case, as in ShutdownToken(cancelled=false), not in Python's True and
// False spelling.
std::string token_repr(const PyShutdownToken& t) {
  return std::string("ShutdownToken(cancelled=") + (t.token->is_cancelled() ? "true" : "false") + ")";
}

// ---- EventLoopWatchdog ----

PyEventLoopWatchdog watchdog_new(CountArg<std::uint64_t> check_interval_ms, CountArg<std::uint64_t> warn_threshold_ms,
                                 CountArg<std::uint64_t> error_threshold_ms, CountArg<std::uint64_t> startup_grace_ms) {
  // Each CountArg converts to the plain integer the constructor takes. The numbers are stored as
  // given and are read again on every start().
  return PyEventLoopWatchdog(check_interval_ms, warn_threshold_ms, error_threshold_ms, startup_grace_ms);
}

// Starts the task, or does nothing when the slot already holds a handle. The object is const
// because only the slot behind the pointer changes. On failure the slot stays empty, so a later
// call can try again.
std::expected<void, ErrorValue> watchdog_start(const PyEventLoopWatchdog& w) {
  // The lock is held from the test to the assignment; otherwise two callers could both find the
  // slot empty and spawn two tasks, of which only one handle would be kept.
  std::lock_guard lock(w.slot->mu);
  // Tests for a handle, not for a running task. If the task ended by itself, is_running() gives
  // false, yet start() does nothing until stop() has emptied the slot.
  if (w.slot->handle) return {};
  auto runtime = shared_runtime::infra();
  // Passes on the error of the shared runtime unchanged, before anything has been spawned.
  if (!runtime) return std::unexpected(runtime.error());
  // The task's sleep is raised to a floor of one millisecond by the watchdog itself, so a
  // zero interval does not spin the runtime it watches.
  auto config = engine::WatchdogConfig::from_millis(w.check_interval_ms, w.warn_threshold_ms, w.error_threshold_ms,
                                                  w.startup_grace_ms);
  // Two dereferences: the first opens the expected result, the second reaches the runtime it
  // refers to.
  w.slot->handle = engine::EventLoopWatchdog::spawn(**runtime, config);
  return {};
}

// Takes the handle out under the lock and aborts it afterwards, so the lock is not held during the
// abort. With no handle it does nothing, which makes a second stop() harmless. Afterwards start()
// can spawn a new task.
void watchdog_stop(const PyEventLoopWatchdog& w) {
  std::optional<engine::WatchdogHandle> handle;
  {
    std::lock_guard lock(w.slot->mu);
    handle = std::move(w.slot->handle);
    // Needed because a moved-from optional still counts as filled. Without the reset, start()
    // would see a handle and return without spawning.
    w.slot->handle.reset();
  }
  if (handle) handle->abort();
}

// Needs both a handle and a live task, so it gives false before start(), after stop() and once the
// task has ended.
bool watchdog_is_running(const PyEventLoopWatchdog& w) {
  std::lock_guard lock(w.slot->mu);
  return w.slot->handle && w.slot->handle->is_running();
}

// These four getters need no lock: the numbers are set in the constructor and no method here
// changes them.
std::uint64_t wd_check(const PyEventLoopWatchdog& w) { return w.check_interval_ms; }
std::uint64_t wd_warn(const PyEventLoopWatchdog& w) { return w.warn_threshold_ms; }
std::uint64_t wd_error(const PyEventLoopWatchdog& w) { return w.error_threshold_ms; }
std::uint64_t wd_grace(const PyEventLoopWatchdog& w) { return w.startup_grace_ms; }

// With the default arguments this gives EventLoopWatchdog(check=100ms, warn=500ms, error=2000ms,
// grace=30000ms). It shows the settings only, not whether the task runs.
std::string watchdog_repr(const PyEventLoopWatchdog& w) {
  return "EventLoopWatchdog(check=" + std::to_string(w.check_interval_ms) + "ms, warn=" +
         std::to_string(w.warn_threshold_ms) + "ms, error=" + std::to_string(w.error_threshold_ms) +
         "ms, grace=" + std::to_string(w.startup_grace_ms) + "ms)";
}

}  // namespace

}  // namespace verided::py::app

namespace verided::py {

// No equality is registered and no method resets the flag, so a new run needs a new token.
ClassDef<app::PyShutdownToken> PyClass<app::PyShutdownToken>::define() {
  using namespace app;
  return ClassDef<PyShutdownToken>("ShutdownToken",
                                   "Cancellation token for graceful worker shutdown.\n\n"
                                   "Wraps the runtime's cancellation token. Pass it to a background\n"
                                   "worker and call `cancel` to signal it to stop.\n\n"
                                   "Example:\n"
                                   "    ```python\n"
                                   "    from verided._verided import ShutdownToken\n\n"
                                   "    token = ShutdownToken()\n"
                                   "    assert not token.is_cancelled()\n"
                                   "    token.cancel()\n"
                                   "    assert token.is_cancelled()\n"
                                   "    ```")
      .constructor<&token_new>()
      .method<&token_cancel>("cancel", "Cancel the token, signaling the worker to stop.")
      .method<&token_is_cancelled>("is_cancelled", "Check if the token has been cancelled.")
      .repr<&token_repr>();
}

// The defaults appear twice, in the text and in the constructor's argument list; change both
// together. The four settings have getters only, so other values need a new object.
ClassDef<app::PyEventLoopWatchdog> PyClass<app::PyEventLoopWatchdog>::define() {
  using namespace app;
  return ClassDef<PyEventLoopWatchdog>(
             "EventLoopWatchdog",
             "Event-loop watchdog that detects stalls of the asynchronous runtime.\n\n"
             "Spawns a background task that periodically measures event-loop\n"
             "responsiveness. When the actual wake-up time exceeds the configured sleep\n"
             "interval by more than the WARN threshold, a structured warning log is\n"
             "emitted; exceeding the ERROR threshold escalates to ERROR level. The\n"
             "watchdog is observation-only: it never cancels tasks or kills processes.\n\n"
             "Args:\n"
             "    check_interval_ms: How often to check (default 100 ms).\n"
             "    warn_threshold_ms: Delta above the check interval that triggers a\n"
             "        warning (default 500 ms).\n"
             "    error_threshold_ms: Delta above the check interval that triggers an\n"
             "        error (default 2000 ms).\n"
             "    startup_grace_ms: Grace period after spawn during which no warnings\n"
             "        are emitted (default 30_000 ms).\n\n"
             "The watchdog must be started with `start` and runs until `stop` is\n"
             "called or the Python object is dropped.\n\n"
             "Example:\n"
             "    ```python\n"
             "    import verided\n\n"
             "    watchdog = verided.EventLoopWatchdog(check_interval_ms=100, warn_threshold_ms=500,\n"
             "                                         error_threshold_ms=2000)\n"
             "    watchdog.start()\n"
             "    # ... run the application ...\n"
             "    watchdog.stop()\n"
             "    ```")
      .constructor<&watchdog_new>({arg("check_interval_ms", 100), arg("warn_threshold_ms", 500),
                                   arg("error_threshold_ms", 2000), arg("startup_grace_ms", 30000)})
      .getter<&wd_check>("check_interval_ms")
      .getter<&wd_warn>("warn_threshold_ms")
      .getter<&wd_error>("error_threshold_ms")
      .getter<&wd_grace>("startup_grace_ms")
      .method<&watchdog_start>("start",
                               "Start the watchdog. Idempotent \u2014 calling start() twice without\n"
                               "stop() in between is a no-op after the first call.")
      .method<&watchdog_stop>("stop",
                              "Stop the watchdog by aborting its background task.\n\n"
                              "Safe to call even if start() was never called.")
      .method<&watchdog_is_running>("is_running", "Return True if the watchdog task is currently running.")
      .repr<&watchdog_repr>();
}

}  // namespace verided::py
