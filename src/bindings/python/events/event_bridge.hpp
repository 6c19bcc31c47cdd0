// The Python EventBridge class: routes workflow execution events, given as dicts, onto an
// InMemoryEventBus as domain events. It shares the bus and the bus's runtime, so it keeps
// both alive, but not the Python bus object.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/events/callback_delivery.hpp"
#include "events/in_memory_event_bus.hpp"

namespace verided::py::events {

struct EventBridge {
  GuardedRuntime runtime;
  std::shared_ptr<verided::events::InMemoryEventBus> bus;
  // The bus's record of deliveries its Python subscriptions could not take, shared with it.
  std::shared_ptr<ShedRecord> shed;
};

}  // namespace verided::py::events

VERIDED_PY_CLASS(verided::py::events::EventBridge);
