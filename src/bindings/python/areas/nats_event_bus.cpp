// The NATS JetStream event bus.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/nats/nats_event_bus.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<nats::NatsEventBus>("NatsEventBus"),
};

}  // namespace

int register_nats_event_bus(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
