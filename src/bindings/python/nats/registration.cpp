// What this topic provides to the module: the NATS JetStream event bus. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/nats/nats_event_bus.hpp"

namespace verided::py::nats {

namespace {

constexpr Provided kEntries[]{
    cls<NatsEventBus>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::nats
