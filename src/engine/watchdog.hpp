// EventLoopWatchdog: a background task that detects stalls of the runtime it runs on. It
// sleeps for a fixed interval, measures how much later than asked it woke up, and
// reports a lateness from `warn_threshold` as the WARN event "fabric.watchdog.loop_slip"
// and from `error_threshold` as the ERROR event "fabric.watchdog.loop_freeze" (target
// "verided_core::watchdog"). It only observes: it never cancels anything.
//
// A WatchdogHandle may be used from any thread; several watchdogs may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::engine {

struct WatchdogConfig {
  // The length of each sleep. Values below `kMinCheckInterval` (0 included) are raised
  // to it: a zero interval would re-arm the timer without pause and starve the runtime
  // it is meant to watch.
  std::chrono::nanoseconds check_interval = std::chrono::milliseconds(100);
  // Lateness from which a slip (warning) or a freeze (error) is reported.
  std::chrono::nanoseconds warn_threshold = std::chrono::milliseconds(500);
  std::chrono::nanoseconds error_threshold = std::chrono::milliseconds(2000);
  // Time after the task's start during which nothing is reported.
  std::chrono::nanoseconds startup_grace = std::chrono::milliseconds(30'000);

  // A configuration from whole milliseconds; values beyond the nanosecond range saturate.
  static WatchdogConfig from_millis(uint64_t check_interval_ms, uint64_t warn_threshold_ms,
                                    uint64_t error_threshold_ms, uint64_t startup_grace_ms);
};

inline constexpr std::chrono::nanoseconds kMinCheckInterval = std::chrono::milliseconds(1);

// What one wake-up is worth reporting, given the time since the start and the lateness.
enum class WatchdogVerdict { Quiet, Slip, Freeze };
WatchdogVerdict watchdog_verdict(const WatchdogConfig& config, std::chrono::nanoseconds elapsed,
                                 std::chrono::nanoseconds lateness);

// The owner's hold on a spawned watchdog task.
class WatchdogHandle {
 public:
  // Stops the task: its pending sleep is cancelled and it reports nothing more.
  // Idempotent.
  void abort() const;
  // False once the task has ended (aborted, or dropped with its runtime).
  bool is_running() const;

  struct State;
  explicit WatchdogHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class WatchdogSpawnError {
 public:
  std::string message() const {
    return "the event-loop watchdog must be started from within an asynchronous runtime";
  }
};

class EventLoopWatchdog {
 public:
  // Starts the watchdog on the runtime current for the calling thread; refused when the
  // caller is not inside a runtime.
  static Result<WatchdogHandle, WatchdogSpawnError> spawn(WatchdogConfig config);
  // Starts the watchdog on the given runtime.
  static WatchdogHandle spawn(async::Runtime& runtime, WatchdogConfig config);

  // The task body: runs until the runtime shuts down; it never ends by itself.
  static async::Task<void> run(WatchdogConfig config);
};

}  // namespace verided::engine
