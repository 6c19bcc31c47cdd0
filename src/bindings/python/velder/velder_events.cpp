#include "bindings/python/velder/velder_events.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder/json_payload.hpp"
#include "bindings/python/velder/velder_binding.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;
using verided::velder::EventReceiver;
using verided::velder::VelderEvent;

std::expected<core::json::Json, ErrorValue> event_payload(PyObject* payload) {
  if (payload == nullptr || payload == Py_None) return core::json::Json();
  if (!PyDict_Check(payload)) {
    raise_type_mismatch(payload, "dict");
    add_note_to_pending("while processing 'payload'");
    return std::unexpected(pending_error());
  }
  auto converted = py_to_json_value(payload);
  if (!converted) return std::unexpected(pending_error());
  return std::move(*converted);
}

namespace {

bool put_text(PyObject* dict, const char* key, std::string_view text) {
  PyRef v = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

// RFC 3339 with the offset written "+00:00".
std::string event_time_text(VelderEvent::Timestamp ts) {
  std::string text = verided::velder::format_event_timestamp(ts);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// The dict a callback receives: "type", then the fields of the event's kind.
PyRef event_dict(const VelderEvent& e) {
  using K = VelderEvent::Kind;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put_text(dict.get(), "type", e.type_name())) return {};
  if (e.kind == K::VantorEvent) return dict;
  if (e.kind == K::Custom) {
    PyRef payload = json_to_py(e.payload);
    if (!payload || PyDict_SetItemString(dict.get(), "payload", payload.get()) < 0) return {};
    return dict;
  }
  bool ok = true;
  if (e.kind != K::HealthCheck) ok = ok && put_text(dict.get(), "name", e.name);
  if (e.kind == K::HandlerCalled || e.kind == K::HandlerCompleted || e.kind == K::HandlerError)
    ok = ok && put_text(dict.get(), "request_id", e.request_id);
  if (e.kind == K::HandlerCompleted) {
    PyRef ms = PyRef::steal(PyLong_FromUnsignedLongLong(e.duration_ms));
    ok = ok && ms && PyDict_SetItemString(dict.get(), "duration_ms", ms.get()) == 0;
  }
  if (e.kind == K::HandlerError) ok = ok && put_text(dict.get(), "error", e.error);
  if (e.kind == K::HealthCheck) ok = ok && put_text(dict.get(), "status", e.status);
  ok = ok && put_text(dict.get(), "timestamp", event_time_text(e.timestamp));
  return ok ? std::move(dict) : PyRef();
}

struct SubscriberTexts {
  const char* raised;
  const char* lagged;
};
constexpr SubscriberTexts kSubscribeTexts{"EventBus subscriber callback raised an error",
                                          "EventBus subscriber lagged behind, skipped events"};
constexpr SubscriberTexts kListenerTexts{"EventBus filtered subscriber callback raised an error",
                                         "EventBus filtered subscriber lagged behind"};

void deliver_event(const PyRef& callback, const VelderEvent& event, const SubscriberTexts& texts) {
  GilAcquire gil;
  PyRef dict = event_dict(event);
  if (!dict) {
    PyErr_Clear();  // an event that cannot be converted is dropped
    return;
  }
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callback.get(), dict.get(), nullptr));
  if (!result) obs::emit(obs::Level::Warn, kLogTarget, texts.raised, {{"error", take_pending_error_text()}});
}

// Callbacks run on a blocking thread, one at a time, so a slow one never holds a runtime
// worker (nor the interpreter lock on one).
async::Task<void> python_subscriber_task(EventReceiver receiver, std::optional<std::string> filter,
                                         std::shared_ptr<const PyRef> callback) {
  const SubscriberTexts* texts = filter ? &kListenerTexts : &kSubscribeTexts;
  for (;;) {
    EventReceiver::Outcome outcome = co_await receiver.recv();
    if (std::holds_alternative<EventReceiver::Closed>(outcome)) co_return;
    if (auto* lag = std::get_if<EventReceiver::Lagged>(&outcome)) {
      obs::emit(obs::Level::Warn, kLogTarget, texts->lagged, {{"skipped", std::to_string(lag->skipped)}});
      // The lost events are counted on the bus (lost_events); delivery goes on.
      continue;
    }
    auto event = std::make_shared<const VelderEvent>(std::move(std::get<VelderEvent>(outcome)));
    if (filter && event->type_name() != *filter) continue;
    std::move_only_function<void()> job = [callback, event, texts] { deliver_event(*callback, *event, *texts); };
    auto task = async::run_blocking(std::move(job));
    co_await std::move(task);
  }
}

// ---- the EventBus class

std::expected<void, ErrorValue> bus_publish(const PyVelderEventBus& self, std::string event_type, PyRef payload) {
  core::json::Json json;
  if (payload.get() != Py_None) {
    if (!PyDict_Check(payload.get())) {
      raise_type_mismatch(payload.get(), "dict");
      add_note_to_pending("while processing 'payload'");
      return std::unexpected(pending_error());
    }
    auto converted = py_to_json_value(payload.get());
    if (!converted) return std::unexpected(pending_error());
    json = std::move(*converted);
  }
  self.bus.publish(VelderEvent::custom(std::move(event_type), std::move(json)));
  return {};
}

std::expected<void, ErrorValue> bus_on(const PyVelderEventBus& self, std::string event_type, PyRef callback) {
  return spawn_python_subscriber(self.runtime, self.bus.subscribe(), std::move(event_type), std::move(callback));
}

std::expected<void, ErrorValue> bus_subscribe(const PyVelderEventBus& self, PyRef callback) {
  return spawn_python_subscriber(self.runtime, self.bus.subscribe(), std::nullopt, std::move(callback));
}

std::uint64_t bus_lost_events(const PyVelderEventBus& self) { return self.bus.lost_to_lag(); }

std::string bus_sse_url(const PyVelderEventBus&, std::string host, std::uint16_t port,
                        std::optional<std::string> event_type) {
  std::string url = fmt::format("http://{}:{}/events/stream", host, port);
  if (event_type) url += "?event_type=" + *event_type;
  return url;
}

// Every receiver of the bus counts, whoever holds it: each running listener holds one.
std::string bus_repr(const PyVelderEventBus& self) {
  return fmt::format("EventBus(subscribers={})", self.bus.receiver_count());
}

constexpr const char* kEventBusDoc =
    "Pub/sub event bus for the Velder platform.\n"
    "\n"
    "Provides publish/subscribe for Velder lifecycle events (handler registered,\n"
    "called, completed, failed; health checks) and custom user-defined events.\n"
    "Subscribers receive each event as a Python dict. Obtain one through\n"
    "``Velder.event_bus()``; it is not constructed directly.\n"
    "\n"
    "The bus is a broadcast ring of ``VelderConfig.event_bus_capacity`` events\n"
    "(rounded up to a power of two): publishing never waits, and a subscriber\n"
    "whose callback falls more than that many events behind the publishers\n"
    "loses the oldest events it has not read yet and goes on with the oldest one\n"
    "still held. Each such loss is logged as a WARN (\"EventBus subscriber lagged\n"
    "behind, skipped events\", field ``skipped``) and counted: ``lost_events()``\n"
    "gives the total. A callback that must see every event keeps up, or hands\n"
    "events to a queue of its own.\n"
    "\n"
    "Example::\n"
    "\n"
    "    app = Velder()\n"
    "    bus = app.event_bus()\n"
    "    bus.on(\"deployment_started\", lambda event: print(event[\"payload\"]))\n"
    "    bus.publish(\"deployment_started\", {\"version\": \"1.0.0\"})";

}  // namespace

std::expected<void, ErrorValue> spawn_python_subscriber(const GuardedRuntime& runtime, EventReceiver receiver,
                                                        std::optional<std::string> filter, PyRef callback) {
  auto rt = runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  (*rt)->spawn(python_subscriber_task(std::move(receiver), std::move(filter),
                                      std::make_shared<const PyRef>(std::move(callback))));
  return {};
}

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

ClassDef<PyVelderEventBus> PyClass<PyVelderEventBus>::define() {
  return ClassDef<PyVelderEventBus>("EventBus", kEventBusDoc)
      .method<&bus_publish>("publish", "Publish a custom event (payload: a dict or None).",
                            {"event_type", arg("payload", none)})
      .method<&bus_on>("on", "Call ``callback`` with every event of type ``event_type``.", {"event_type", "callback"})
      .method<&bus_subscribe>("subscribe", "Call ``callback`` with every event.", {"callback"})
      .method<&bus_lost_events>("lost_events",
                                "The events this bus's subscribers (callbacks, the server's event stream and\n"
                                "listeners) lost by falling behind the ring, summed over the subscribers, since\n"
                                "the bus was made.",
                                {})
      .method<&bus_sse_url>("sse_url", "The URL of the server's event stream.",
                            {arg("host", "localhost"), arg("port", 3000), arg("event_type", none)})
      .repr<&bus_repr>();
}

}  // namespace verided::py
