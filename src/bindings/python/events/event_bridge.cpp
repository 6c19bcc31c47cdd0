/*
 * Turns a Python dict describing one step of a workflow run into a native execution event,
 * converts that to a domain event and publishes it on a bus shared with a Python InMemoryEventBus.
 * The "type" value selects the event kind, and a small reader then takes that kind's keys one
 * after another. Failures while reading the dict are already pending Python exceptions and travel
 * up as false or nullopt, whereas a publish failure arrives as an error value that still has to be
 * raised. Runtime, bus and shed record all come from the bus object given to the constructor.
 */
#include "bindings/python/events/event_bridge.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "bindings/python/events/exit_guard.hpp"
#include "bindings/python/events/in_memory_event_bus.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "core/text_forms.hpp"
#include "events/event_bridge.hpp"
#include "events/execution_event.hpp"

namespace verided::py::events {


namespace {

// Reads the keys of one kind of execution event, in order; a missing key or a value of the
// wrong type leaves the error pending.
class EventDictReader {
 public:
  explicit EventDictReader(PyObject* dict) : dict_(dict) {}

  // Writes `out` only once the value has loaded, so a failed read leaves the caller's field as it
  // was.
  bool text(const char* key, std::string& out) {
    PyObject* value = find(key);
    if (value == nullptr) return false;
    Loader<std::string> loader;
    if (!loader.load(value)) return false;
    out = loader.get();
    return true;
  }

  bool count(const char* key, std::uint64_t& out) {
    PyObject* value = find(key);
    if (value == nullptr) return false;
    Loader<std::uint64_t> loader;
    if (!loader.load(value)) return false;
    out = loader.get();
    return true;
  }

  // Goes through count, so the value must load as an unsigned whole number: 1500 becomes a
  // duration of 1.5 seconds.
  bool millis(const char* key, verided::events::EventDuration& out) {
    std::uint64_t ms = 0;
    if (!count(key, ms)) return false;
    out = verided::events::EventDuration::from_millis(ms);
    return true;
  }

  // A borrowed reference, or null with ValueError "missing required key: ..." (or the
  // look-up's own error) pending.
  PyObject* find(const char* key) {
    // The key string is a new reference released on return; the value found belongs to the dict
    // and stays valid without it.
    PyRef name = PyRef::steal(PyUnicode_FromString(key));
    if (!name) return nullptr;
    // This look-up returns null both for an absent key and for a failed one. Only the absent key
    // gets the ValueError, so an error raised while looking up is not overwritten.
    PyObject* value = PyDict_GetItemWithError(dict_, name.get());
    if (value == nullptr && !PyErr_Occurred())
      value_error("missing required key: " + core::text_forms::string_debug(key)).raise();
    return value;
  }

 private:
  // Borrowed, with no reference taken: the reader must not outlive the call whose argument holds
  // the dict.
  PyObject* dict_;
};

// An empty result means that a Python exception is pending. Keys the chosen kind does not use are
// ignored.
std::optional<verided::events::ExecutionEvent> read_execution_event(PyObject* dict) {
  EventDictReader r(dict);
  PyRef type_key = PyRef::steal(PyUnicode_FromString("type"));
  if (!type_key) return std::nullopt;
  // Looked up without find() because a missing "type" has its own message.
  PyObject* type_value = PyDict_GetItemWithError(dict, type_key.get());
  if (type_value == nullptr) {
    if (!PyErr_Occurred()) value_error("event dict must have a 'type' key").raise();
    return std::nullopt;
  }
  Loader<std::string> type_loader;
  if (!type_loader.load(type_value)) return std::nullopt;
  const std::string type = type_loader.get();

  // The `||` chain stops at the first key that fails, so no further key is read with an exception
  // pending. A WorkflowStarted dict lacking both keys reports "run_id" alone.
  if (type == "WorkflowStarted") {
    verided::events::WorkflowStarted e;
    if (!r.text("run_id", e.run_id) || !r.count("node_count", e.node_count)) return std::nullopt;
    return e;
  }
  if (type == "NodeStarted") {
    verided::events::NodeStarted e;
    if (!r.text("node_id", e.node_id) || !r.text("type_name", e.type_name)) return std::nullopt;
    return e;
  }
  if (type == "NodeCompleted") {
    verided::events::NodeCompleted e;
    if (!r.text("node_id", e.node_id) || !r.text("type_name", e.type_name) || !r.millis("duration_ms", e.duration))
      return std::nullopt;
    return e;
  }
  if (type == "NodeFailed") {
    verided::events::NodeFailed e;
    if (!r.text("node_id", e.node_id) || !r.text("type_name", e.type_name) || !r.text("error", e.error))
      return std::nullopt;
    return e;
  }
  if (type == "WorkflowCompleted") {
    verided::events::WorkflowCompleted e;
    if (!r.text("run_id", e.run_id) || !r.millis("duration_ms", e.duration) ||
        !r.count("nodes_executed", e.nodes_executed))
      return std::nullopt;
    return e;
  }
  // Reached when no comparison matched; they are exact and case-sensitive, so "nodestarted" ends
  // here.
  value_error("unknown execution event type: " + core::text_forms::string_debug(type)).raise();
  return std::nullopt;
}

// The shed record has to be the bus's own: its Python subscriptions report lost deliveries there,
// and a fresh record would hide them from publish_accounted.
EventBridge make_event_bridge(const InMemoryEventBus& bus) {
  return EventBridge{bus.runtime.share(), bus.bus, bus.shed};
}

// Published as InMemoryEventBus.publish publishes: a subscription that could not receive the
// event raises here too.
PyRef route_execution_event(const EventBridge& self, DictArg event_dict) {
  auto event = read_execution_event(event_dict.dict.get());
  if (!event) return {};
  auto done = publish_accounted(self.runtime, *self.bus, *self.shed,
                                verided::events::to_domain_event(*event, std::nullopt));
  // This method returns an object rather than an expected, so it must raise the error itself and
  // return an empty reference.
  if (!done) {
    done.error().raise();
    return {};
  }
  return PyRef::borrow(Py_None);
}

// Builds a temporary native bridge over the same bus only to obtain its text; nothing is
// published.
std::string event_bridge_repr(const EventBridge& self) { return verided::events::EventBridge{self.bus}.debug(); }

constexpr const char* kEventBridgeDoc =
    "Bridge that converts ExecutionEvents into DomainEvents and publishes them.\n\n"
    "It connects the workflow execution lifecycle to the event bus, so that downstream\n"
    "systems can react to workflow events.\n\n"
    "Args:\n"
    "    bus: An InMemoryEventBus to publish on.\n\n"
    "Example:\n"
    "    bridge = EventBridge(bus)\n"
    "    bridge.route_execution_event({\"type\": \"WorkflowStarted\", \"run_id\": \"run-1\", \"node_count\": 5})";

constexpr const char* kRouteDoc =
    "Converts an execution event dict into a DomainEvent and publishes it on the bus.\n\n"
    "The dict carries \"type\" (WorkflowStarted, NodeStarted, NodeCompleted, NodeFailed or\n"
    "WorkflowCompleted) and the keys of that kind.\n\n"
    "Raises:\n"
    "    ValueError: If \"type\" or a key the kind needs is missing, or the type is unknown.\n"
    "    RuntimeError: If publishing fails (for example after the bus was shut down), or if a\n"
    "        subscription could not receive the event because the queue that feeds Python\n"
    "        callbacks is full, saying how many did not (as InMemoryEventBus.publish does).";

}  // namespace

}  // namespace verided::py::events

namespace verided::py {

ClassDef<events::EventBridge> PyClass<events::EventBridge>::define() {
  using namespace events;
  return ClassDef<EventBridge>("EventBridge", kEventBridgeDoc)
      .constructor<&make_event_bridge>({"bus"})
      .method<&route_execution_event>("route_execution_event", kRouteDoc, {"event_dict"})
      .repr<&event_bridge_repr>();
}

}  // namespace verided::py
