// The Python InMemoryEventBus class: a shared handle to one native in-process bus and the
// asynchronous runtime the object owns, on which the bus's operations and handler tasks
// run. Python subscriptions reach their callbacks through the shared callback delivery
// (callback_delivery.hpp). EventBridge objects share both the bus and the runtime.
//
// Thread safety: every method takes the object shared; the bus is thread-safe.
#pragma once

#include <memory>

#include "bindings/python/events/callback_delivery.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "events/in_memory_event_bus.hpp"

namespace verided::py::events {

struct InMemoryEventBus {
  // Declared first so that it goes last: the bus lets go of its handlers before the
  // runtime is handed to the deferred release.
  GuardedRuntime runtime;
  std::shared_ptr<verided::events::InMemoryEventBus> bus;
  // The deliveries to this bus's Python subscriptions that the dispatch queue could not take.
  std::shared_ptr<ShedRecord> shed = std::make_shared<ShedRecord>();
};

// Publishes `event` on the bus and waits until every subscription has taken it; a Python
// subscription whose dispatch queue had no room is the error (RuntimeError saying how many
// subscriptions did not receive it), as are a bus or runtime shut down. Every road that
// hands an event to the bus from Python goes through here, so none sheds silently.
std::expected<void, ErrorValue> publish_accounted(const GuardedRuntime& runtime, verided::events::InMemoryEventBus& bus,
                                                  ShedRecord& shed, const verided::events::DomainEvent& event);

}  // namespace verided::py::events

VERIDED_PY_CLASS(verided::py::events::InMemoryEventBus);
