// The NATS JetStream event bus.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/nats/nats_event_bus.hpp"

namespace verided::py::areas {

namespace {

constexpr Provided kEntries[]{
    cls<nats::NatsEventBus>(),
};

}  // namespace

std::span<const Provided> nats_event_bus() { return kEntries; }

}  // namespace verided::py::areas
