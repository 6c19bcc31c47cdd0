// The Python NatsEventBus class: one connected NATS JetStream bus and the runtime of its own
// on which its connect, publishes, subscriptions, unsubscribe and shutdown run. Releasing the
// object starts the bus's shutdown (configured drain) as a task on that runtime and returns
// at once; the runtime is released when that task has finished.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "events/nats/nats_event_bus.hpp"

namespace verided::py::nats {

struct NatsEventBus {
  std::shared_ptr<verided::events::nats::NatsEventBus> bus;
  GuardedRuntime runtime;

  NatsEventBus(std::shared_ptr<verided::events::nats::NatsEventBus> b, GuardedRuntime rt)
      : bus(std::move(b)), runtime(std::move(rt)) {}
  NatsEventBus(NatsEventBus&&) noexcept = default;
  NatsEventBus& operator=(NatsEventBus&&) = delete;
  ~NatsEventBus();
};

}  // namespace verided::py::nats

VERIDED_PY_CLASS(verided::py::nats::NatsEventBus);
