// Domain events, the in-memory event bus and the execution event bridge.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/events/domain_event.hpp"
#include "bindings/python/classes/events/event_bridge.hpp"
#include "bindings/python/classes/events/in_memory_event_bus.hpp"

namespace verided::py::areas {

namespace {

constexpr Provided kEntries[]{
    cls<events::DomainEvent>(),
    cls<events::InMemoryEventBus>(),
    cls<events::EventBridge>(),
};

}  // namespace

std::span<const Provided> event_bus() { return kEntries; }

}  // namespace verided::py::areas
