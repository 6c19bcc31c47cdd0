/*
 * Runs one subscription as a coroutine loop that awaits an outcome, offers an event to the filter
 * and then the handler, and ends on an outcome that is not an event. The handler is called inside
 * the loop, so the next receive waits until it returns.
 */
#include "velder/channels/event_listener.hpp"

#include <variant>

#include "observability/diag.hpp"

namespace verided::velder::events {

EventFilter event_name_filter(std::string name) {
  return [name = std::move(name)](const VelderEvent& event) { return event.type_name() == name; };
}

EventFilter accept_all_events() {
  return [](const VelderEvent&) { return true; };
}

async::Task<void> run_listener(EventReceiver subscription, EventFilter filter, EventCallback handler) {
  while (true) {
    auto receiving = subscription.recv();
    EventReceiver::Outcome outcome = co_await std::move(receiving);
    if (auto* event = std::get_if<VelderEvent>(&outcome)) {
      // The filter has to run before the move, which gives the event's contents to the handler.
      if (filter(*event)) handler(std::move(*event));
      continue;
    }
    if (const auto* lagged = std::get_if<EventReceiver::Lagged>(&outcome)) {
      // A listener that falls behind would otherwise vanish without a trace.
      observability::emit(observability::Level::Warn, "verided_velder::events::bus",
                          "velder.events.listener_lagged: the event listener fell behind the bus and stops; its "
                          "handler receives no further events",
                          {{"skipped", std::to_string(lagged->skipped)}});
    }
    co_return;
  }
}

}  // namespace verided::velder::events
