// The task behind one event handler registered on the server: it delivers, in publication
// order, every event its filter accepts to the handler, until the bus closes or the
// listener falls behind. A listener that falls behind (more unread events than the bus
// holds) logs one warning with the number of events it missed and ends; it is never
// restarted, so a slow handler loses only its own events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "velder/event_bus.hpp"

namespace verided::velder::events {

using EventFilter = std::function<bool(const VelderEvent&)>;
using EventCallback = std::function<void(VelderEvent)>;

// Accepts exactly the events whose type name equals `name`.
EventFilter event_name_filter(std::string name);
EventFilter accept_all_events();

async::Task<void> run_listener(EventReceiver subscription, EventFilter filter, EventCallback handler);

}  // namespace verided::velder::events
