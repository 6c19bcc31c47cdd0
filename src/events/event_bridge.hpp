// EventBridge: the handle through which Python pushes execution events onto a domain event
// bus. It holds only a shared handle to the bus; its debug form shows the bus's current
// subscription count and nothing else. Safe to share; the bus is thread-safe.
#pragma once

#include <memory>
#include <string>

#include "events/event_bus.hpp"

namespace verided::events {

struct EventBridge {
  std::shared_ptr<DomainEventBus> bus;

  // "EventBridge { bus_subscriptions: 3 }"; the multi-line form puts the field on its own
  // indented line ending in a comma.
  std::string debug(bool multi_line = false) const;
};

}  // namespace verided::events
