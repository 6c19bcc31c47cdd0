// Domain events, the in-memory event bus and the execution event bridge.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/events/domain_event.hpp"
#include "bindings/python/classes/events/event_bridge.hpp"
#include "bindings/python/classes/events/in_memory_event_bus.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<events::DomainEvent>("DomainEvent"),
    cls<events::InMemoryEventBus>("InMemoryEventBus"),
    cls<events::EventBridge>("EventBridge"),
};

}  // namespace

int register_event_bus(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
