// What this topic provides to the module: domain events, the in-memory event bus and the
// execution event bridge. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/events/event_bridge.hpp"
#include "bindings/python/events/in_memory_event_bus.hpp"

namespace verided::py::events {

namespace {

constexpr Provided kEntries[]{
    cls<DomainEvent>(),
    cls<InMemoryEventBus>(),
    cls<EventBridge>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::events
