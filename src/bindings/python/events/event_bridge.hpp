// The Python EventBridge class: routes workflow execution events, given as dicts, onto an
// InMemoryEventBus as domain events. It shares the bus and the bus's runtime, so it keeps
// both alive, but not the Python bus object.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "events/event_bus.hpp"

namespace verided::py::events {

struct EventBridge {
  GuardedRuntime runtime;
  std::shared_ptr<verided::events::DomainEventBus> bus;
};

}  // namespace verided::py::events

VERIDED_PY_CLASS(verided::py::events::EventBridge);
