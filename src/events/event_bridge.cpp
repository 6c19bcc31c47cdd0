/*
 * Renders the bridge as debug text from the bus's current subscription count, showing 0 when no
 * bus is set.
 */
#include "events/event_bridge.hpp"

#include <fmt/format.h>

namespace verided::events {

std::string EventBridge::debug(bool multi_line) const {
  const std::size_t count = bus ? bus->subscription_count() : 0;
  if (multi_line) return fmt::format("EventBridge {{\n    bus_subscriptions: {},\n}}", count);
  return fmt::format("EventBridge {{ bus_subscriptions: {} }}", count);
}

}  // namespace verided::events
