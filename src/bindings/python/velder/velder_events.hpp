// The application's events from Python: the `EventBus` class (a sending handle of a
// server's event bus with the runtime its subscriptions run on), the dict form events take
// in callbacks, and the subscription task that delivers them.
//
// Thread safety: the class's methods run with the interpreter lock held and never wait;
// each subscription is one task on the runtime, calling its callback one event at a time.
#pragma once

#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "velder/events/event_bus.hpp"

namespace verided::py::velder {

struct PyVelderEventBus {
  // First, so it goes after the bus: closing the bus wakes subscribers parked on it.
  GuardedRuntime runtime;
  verided::velder::EventBus bus;
};

// A custom event's payload for `Velder.emit_event`: None gives null; a dict goes through
// `json.dumps` (whose exception propagates) and a text that is not JSON (NaN) gives null;
// TypeError naming "payload" for anything else. Requires the interpreter lock.
std::expected<core::json::Json, ErrorValue> event_payload(PyObject* payload);

// Spawns on `runtime` the task that delivers `receiver`'s events (those whose type name is
// `filter`, when given) to `callback` until the bus closes. A raising callback and a lag
// are logged as WARN and delivery goes on.
std::expected<void, ErrorValue> spawn_python_subscriber(const GuardedRuntime& runtime, verided::velder::EventReceiver receiver,
                                                        std::optional<std::string> filter, PyRef callback);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelderEventBus);
