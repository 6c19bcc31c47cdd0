// The bridge from the engine's diagnostic events (observability/diag.hpp) to Python's
// `logging`: each event becomes a record of the logger named after its target under
// "verided" ("verided_core::runtime" logs to "verided.core.runtime"), at the matching level
// (ERROR, WARNING, INFO, DEBUG; TRACE events are not carried), with the target and the
// fields as the record's `verided_target` and `verided_fields`. Warnings and errors are always
// carried; INFO and DEBUG events when a logger of the `verided` tree is enabled for them
// (logging then decides per logger), as read at
// import, again whenever logging's levels change (setLevel on any logger, basicConfig,
// logging.disable) and after each batch the bridge hands over. A level assigned to a
// logger's `level` attribute directly, past setLevel, is seen at the next batch only.
//
// An engine thread never takes the interpreter lock for an event: the sink only queues it
// (at most kQueueBound events wait; beyond that they are counted and the count is logged
// once the queue drains), and one thread of the bridge, started with the first event, hands
// the queue to `logging` under the lock. At interpreter exit an `atexit` hook waits (at most
// two seconds) for the events queued so far to be handed over, so a script's last warnings
// are not lost; once the exit has been marked, later events are dropped. Thread-safe.
#pragma once

#include <cstddef>

namespace verided::py::telemetry {

inline constexpr std::size_t kQueueBound = 10000;

// Installs the bridge's sink, once per process (a later call does nothing). Requires the lock.
void install_log_bridge();

}  // namespace verided::py::telemetry
