/*
 * Puts a native in-process event bus behind a Python class, together with the runtime that drives
 * its tasks. Publish, subscribe, unsubscribe and shutdown follow one pattern: get access to the
 * runtime, create the bus's task, run it to the end, and return a failure as an error value. All
 * but shutdown wait with the interpreter lock released. Subscribing ties the Python callback to
 * the bus's shed record, and publishing asks that record afterwards whether a delivery of this
 * event was lost. The publishing path is exported so that the execution event bridge reports
 * losses in the same way.
 */
#include "bindings/python/events/in_memory_event_bus.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/events/callback_delivery.hpp"
#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/events/exit_guard.hpp"
#include "core/text_forms.hpp"

namespace verided::py::events {


namespace {

// Bus failures of whatever kind reach Python as RuntimeError with the bus's own message; the
// ValueError of unsubscribe comes from parsing the id instead.
ErrorValue bus_error(const verided::events::EventBusError& e) { return runtime_error(e.message()); }

// The exit hook comes first because the blocking calls of the finished object rely on it to notice
// interpreter exit. If it cannot be registered, the pending Python error is taken and its text
// becomes part of the returned one, so only one error is reported.
std::expected<InMemoryEventBus, ErrorValue> make_in_memory_bus() {
  if (!watch_interpreter_exit())
    return std::unexpected(runtime_error("could not register the event bus exit hook: " + take_pending_error_text()));
  auto runtime = async::Runtime::create();
  if (!runtime) return std::unexpected(runtime_error("failed to create async runtime: " + runtime.error().message));
  // The third member, the shed record, is left to its default initializer, which makes a new
  // record for each bus.
  return InMemoryEventBus{GuardedRuntime::wrap(std::move(*runtime)), verided::events::InMemoryEventBus::create()};
}

// A publish that some subscription could not receive says so: the subscriptions with room
// did receive it, so the text tells how many did not.
ErrorValue shed_error(const verided::events::DomainEvent& event, std::size_t shed) {
  // `shed` counts the subscriptions that missed the event, not those that got it: with five
  // subscriptions and two full, the text starts with "2 subscription(s)". Repeating the publish
  // would therefore deliver a second time to the other three.
  return bus_error(verided::events::EventBusError::publish_failed(fmt::format(
      "{} subscription(s) of topic {} did not receive event {}: the queue that feeds Python event callbacks is "
      "full (capacity {}, from VERIDED_EVENTBUS_CHANNEL_CAPACITY) or not running; the other subscriptions received "
      "it",
      shed, core::text_forms::string_debug(event.topic), event.id.to_string(), python_delivery_capacity())));
}

std::expected<void, ErrorValue> publish(const InMemoryEventBus& self, const DomainEvent& event) {
  return publish_accounted(self.runtime, *self.bus, *self.shed, event.record);
}

}  // namespace

// Success means that the bus accepted the event and that no loss was recorded for it. It does not
// mean that the callbacks have run.
std::expected<void, ErrorValue> publish_accounted(const GuardedRuntime& runtime, verided::events::InMemoryEventBus& bus,
                                                  ShedRecord& shed, const verided::events::DomainEvent& event) {
  auto rt = runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  auto task = bus.publish_handed_over(event);
  // The interpreter lock is released during the wait, so other Python threads can go on.
  auto done = run_unlocked(**rt, std::move(task));
  if (!done) return std::unexpected(bus_error(done.error()));
  // The record is asked by event id, so losses of a different event published at the same time are
  // not counted here. A count of 0 falls through to success.
  if (const std::size_t count = shed.take(event.id); count != 0) return std::unexpected(shed_error(event, count));
  return {};
}

namespace {

// The handler gets this bus's shed record along with the callback; that link is what lets a later
// publish learn of a delivery that found no room. The returned text is the form unsubscribe parses
// back into an id.
std::expected<std::string, ErrorValue> subscribe(const InMemoryEventBus& self, std::string topic, PyRef callback) {
  auto rt = self.runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  auto handler = python_event_handler(std::move(callback), self.shed);
  auto task = self.bus->subscribe(std::move(topic), std::move(handler));
  auto id = run_unlocked(**rt, std::move(task));
  if (!id) return std::unexpected(bus_error(id.error()));
  return id->to_string();
}

// The id is parsed before the runtime is touched, so malformed text gives ValueError even when the
// runtime is no longer available.
std::expected<void, ErrorValue> unsubscribe(const InMemoryEventBus& self, std::string_view subscription_id) {
  auto id = parse_uuid_arg(subscription_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto rt = self.runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  auto task = self.bus->unsubscribe(*id);
  auto done = run_unlocked(**rt, std::move(task));
  if (!done) return std::unexpected(bus_error(done.error()));
  return {};
}

std::uint64_t subscription_count(const InMemoryEventBus& self) { return self.bus->subscription_count(); }
// Backs len(), which also decides truth in Python when a class defines no __bool__: a bus without
// subscriptions tests as false, so callers should compare with None instead.
std::size_t length(const InMemoryEventBus& self) { return self.bus->subscription_count(); }

// Since the lock is held during this wait, nothing the bus's shutdown waits for may need the
// interpreter; otherwise both sides would wait for each other.
std::expected<void, ErrorValue> shutdown(const InMemoryEventBus& self) {
  auto rt = self.runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // Quick and free of Python code, so the interpreter lock stays held.
  auto done = (*rt)->block_on(self.bus->shutdown());
  if (!done) return std::unexpected(bus_error(done.error()));
  return {};
}

// Needs no runtime access, so it can still answer when the other operations are refused.
bool is_shutdown(const InMemoryEventBus& self) { return self.bus->is_shut_down(); }

std::string in_memory_bus_repr(const InMemoryEventBus& self) {
  // Gives, for example, "InMemoryEventBus(subscriptions=2, shutdown=false)", with the flag in
  // lower case, unlike Python's own False. The two values are read separately and may straddle a
  // change made by another thread.
  return fmt::format("InMemoryEventBus(subscriptions={}, shutdown={})", self.bus->subscription_count(),
                     self.bus->is_shut_down() ? "true" : "false");
}

constexpr const char* kInMemoryBusDoc =
    "An in-memory event bus for publishing and subscribing to domain events.\n\n"
    "Subscriptions use exact topic matching. Each handler runs as a task of its own on the\n"
    "bus's one runtime thread, so handlers run one after another, never two at once, and a\n"
    "slow handler delays the others; their order is not the order of subscription. publish\n"
    "returns once every subscription has the event in the queue that feeds Python callbacks,\n"
    "without waiting for the callbacks to run. When that queue is full (a slow or stuck\n"
    "subscriber; its capacity is VERIDED_EVENTBUS_CHANNEL_CAPACITY, 1024 by default) the event\n"
    "is shed for the subscriptions that found no room, and publish raises RuntimeError saying\n"
    "how many did not receive it (the others did): a shed event is never silent.\n\n"
    "Example:\n"
    "    bus = InMemoryEventBus()\n"
    "    def handler(event_dict):\n"
    "        print(event_dict['event_type'])\n"
    "    sub_id = bus.subscribe(\"orders\", handler)\n"
    "    bus.publish(DomainEvent(\"order.created\", \"orders\", \"api\", {\"id\": 1}))\n"
    "    bus.unsubscribe(sub_id)";

// The ten keys listed here repeat, in order, those that event_dict promises; a change to one needs
// the other changed too.
constexpr const char* kSubscribeDoc =
    "Subscribes a callback to a topic.\n\n"
    "The callback receives a single dict with the event's fields: \"id\", \"event_type\",\n"
    "\"topic\", \"actor\", \"schema_version\", \"correlation_id\", \"causation_id\",\n"
    "\"timestamp\", \"payload\", \"metadata\".\n\n"
    "Args:\n"
    "    topic: The topic pattern to subscribe to (exact match).\n"
    "    callback: Called with the event dict for every matching event.\n\n"
    "Returns:\n"
    "    A subscription id string (UUID) for a later unsubscribe().\n\n"
    "Raises:\n"
    "    RuntimeError: If the bus has been shut down.";

}  // namespace

}  // namespace verided::py::events

namespace verided::py {

// The bound functions return their failures as values and raise nothing themselves, which leaves
// the raising to the class builder.
ClassDef<events::InMemoryEventBus> PyClass<events::InMemoryEventBus>::define() {
  using namespace events;
  auto def = ClassDef<InMemoryEventBus>("InMemoryEventBus", kInMemoryBusDoc);
  def.constructor<&make_in_memory_bus>()
      .method<&publish>("publish",
                        "Publishes an event to every subscriber whose topic matches the event's topic.\n\n"
                        "Raises:\n    RuntimeError: If the bus has been shut down, or if a subscription could "
                        "not receive the event\n        because the queue that feeds Python callbacks is full.",
                        {"event"})
      .method<&subscribe>("subscribe", kSubscribeDoc, {"topic", "callback"})
      .method<&unsubscribe>("unsubscribe",
                            "Removes a subscription.\n\n"
                            "Args:\n    subscription_id: The UUID string returned by subscribe().\n\n"
                            "Raises:\n    ValueError: If subscription_id is not a valid UUID.\n"
                            "    RuntimeError: If the subscription was not found.",
                            {"subscription_id"})
      .method<&subscription_count>("subscription_count", "Returns the number of active subscriptions.")
      .method<&shutdown>("shutdown", "Shuts down the bus, preventing further publish and subscribe operations.")
      .method<&is_shutdown>("is_shutdown", "Returns True if the bus has been shut down.")
      .len<&length>()
      .repr<&in_memory_bus_repr>();
  return def;
}

}  // namespace verided::py
