/*
 * Carries domain events across the boundary between Python and the native event type. The Python
 * class wraps one native record: the constructor fills it from converted arguments, the with_
 * functions change a copy and return that, and the getters read from it. Native code uses
 * wrap_domain_event and native_domain_event to move a record into and out of a Python object, and
 * event_dict to build the plain dict that callbacks receive. Ids given as text pass through
 * parse_uuid_arg, which turns a refused text into a detailed value error.
 */
#include "bindings/python/events/domain_event.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/converted_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/time.hpp"

namespace verided::py::events {

namespace json = core::json;
using NativeEvent = verided::events::DomainEvent;

namespace {

// An absent payload becomes an empty JSON object, so an event built from Python has an object as
// its payload either way. When the conversion fails, the pending Python exception is picked up as
// the ErrorValue to return.
std::expected<json::JsonObject, ErrorValue> payload_object(DictOrNone payload) {
  if (!payload) return json::JsonObject();
  auto object = py_dict_to_json_object(payload->dict.get());
  if (!object) return std::unexpected(pending_error());
  return std::move(*object);
}

// The payload argument: None (an empty object) or a dict, converted on its way in.
using PayloadArg = Converted<DictOrNone, &payload_object>;

// Plain range tests accept any char value, including the negative ones that bytes of non-ASCII
// text can have, for which std::isxdigit would be undefined.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Why a text is not a UUID, for the "invalid UUID: " message.
std::string uuid_parse_failure(std::string_view text) {
  std::string_view body = text;
  // Strips one wrapper at most, the URN prefix or a pair of braces, so that the checks below see
  // only digits and hyphens.
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
  // Positions are reported within the text the caller passed, counted from 1. For "{12g}" the body
  // is "12g" and the offset 1, so the "g" at index 2 is reported at 4.
  const std::size_t offset = static_cast<std::size_t>(body.data() - text.data());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (!is_hex(c) && c != '-') {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found {} at {}",
          fmt::format("`{}`", c), offset + i + 1);
    }
  }
  // Without hyphens only the 32-digit form is possible, so the length is what gets reported: "abc"
  // gives "found 3".
  if (body.find('-') == std::string_view::npos)
    return fmt::format("invalid length: expected length 32 for simple format, found {}", body.size());
  // Holds the length of each hyphen-separated group, starting with one empty group. Adjacent
  // hyphens leave a zero between them: "ab--c" gives 2, 0, 1 and is reported as 3 groups.
  std::vector<std::size_t> groups{0};
  for (char c : body) {
    if (c == '-') groups.push_back(0);
    else ++groups.back();
  }
  if (groups.size() != 5) return fmt::format("invalid group count: expected 5, found {}", groups.size());
  constexpr std::size_t kGroupLengths[5]{8, 4, 4, 4, 12};
  // The group number in the message counts from 0, so a first group of seven digits reads "group
  // 0: expected 8, found 7". Only the first mismatch is reported.
  for (std::size_t g = 0; g < 5; ++g) {
    if (groups[g] != kGroupLengths[g])
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLengths[g], groups[g]);
  }
  return fmt::format("invalid length: expected length 32 for simple format, found {}", text.size());
}

std::string timestamp_text(std::chrono::system_clock::time_point at) {
  return core::rfc3339_utc(core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(at)));
}

PyRef uuid_text(const core::Uuid& id) { return PyRef::steal(ToPython<std::string>::convert(id.to_string())); }

// Returns an empty PyRef with the Python exception still pending at the first entry that fails,
// and drops the partly filled dict. In event_dict this means the whole "metadata" key is left out,
// not just one entry.
PyRef metadata_dict(const std::map<std::string, std::string>& metadata) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, value] : metadata) {
    PyRef v = PyRef::steal(ToPython<std::string>::convert(value));
    if (!v || PyDict_SetItemString(dict.get(), key.c_str(), v.get()) < 0) return {};
  }
  return dict;
}

// ---- the class's functions ----

DomainEvent make_domain_event(std::string event_type, std::string topic, std::string actor, PayloadArg payload) {
  // The payload is already a native JSON object by now, so the event keeps no tie to the caller's
  // dict and later changes to that dict do not reach it.
  return DomainEvent{NativeEvent::create(std::move(event_type), std::move(topic), std::move(actor),
                                         json::Json(std::move(payload.value)))};
}

std::expected<DomainEvent, ErrorValue> with_correlation(const DomainEvent& self, std::string_view correlation_id) {
  // Parsing comes before the copy, so a malformed id returns its error without copying the record.
  auto id = parse_uuid_arg(correlation_id);
  if (!id) return std::unexpected(std::move(id.error()));
  DomainEvent copy = self;
  copy.record.correlation_id = *id;
  return copy;
}

std::expected<DomainEvent, ErrorValue> with_causation(const DomainEvent& self, std::string_view causation_id) {
  auto id = parse_uuid_arg(causation_id);
  if (!id) return std::unexpected(std::move(id.error()));
  DomainEvent copy = self;
  copy.record.causation_id = *id;
  return copy;
}

DomainEvent with_metadata(const DomainEvent& self, std::string key, std::string value) {
  DomainEvent copy = self;
  // Replaces the value when the key exists: adding "env" as "test" to an event that has "env" as
  // "prod" leaves a single entry, "test". A plain insert would keep "prod".
  copy.record.metadata.insert_or_assign(std::move(key), std::move(value));
  return copy;
}

std::string tenant_topic(std::string_view tenant_id, std::string_view event_type) {
  return NativeEvent::tenant_topic(tenant_id, event_type);
}

std::string domain_event_repr(const DomainEvent& self) {
  const NativeEvent& e = self.record;
  return fmt::format("DomainEvent(id={}, type={}, topic={}, actor={})", e.id.to_string(), e.event_type, e.topic,
                     e.actor);
}

std::string get_id(const DomainEvent& self) { return self.record.id.to_string(); }
std::uint32_t get_schema_version(const DomainEvent& self) { return self.record.schema_version; }
std::string get_correlation_id(const DomainEvent& self) { return self.record.correlation_id.to_string(); }
std::optional<std::string> get_causation_id(const DomainEvent& self) {
  // A causation id is optional, unlike the correlation id, so it must be tested before it is
  // dereferenced.
  if (!self.record.causation_id) return std::nullopt;
  return self.record.causation_id->to_string();
}
core::UtcTime get_timestamp(const DomainEvent& self) {
  return core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(self.record.timestamp));
}
const std::string& get_actor(const DomainEvent& self) { return self.record.actor; }
const std::string& get_event_type(const DomainEvent& self) { return self.record.event_type; }
const std::string& get_topic(const DomainEvent& self) { return self.record.topic; }
const std::map<std::string, std::string>& get_metadata(const DomainEvent& self) { return self.record.metadata; }
// Builds a new Python value from the record on each read, so editing the returned dict does not
// change the event.
PyRef get_payload(const DomainEvent& self) { return json_value_to_py(self.record.payload); }

constexpr const char* kDomainEventDoc =
    "A structured domain event that flows through the event bus.\n\n"
    "Each event has a unique id, correlation and causation ids for distributed tracing, a\n"
    "schema version for evolution and an arbitrary JSON payload.\n\n"
    "Args:\n"
    "    event_type: Event type name (e.g. \"order.created\").\n"
    "    topic: Topic for routing.\n"
    "    actor: Who or what triggered the event.\n"
    "    payload: Event payload as a dict (optional).\n\n"
    "Example:\n"
    "    event = DomainEvent(\"order.created\", \"orders\", \"api-gateway\", {\"order_id\": 42})\n"
    "    event = event.with_metadata(\"env\", \"production\")";

constexpr const char* kTenantTopicDoc =
    "Builds the tenant-scoped topic for a tenant id and an event type.\n\n"
    "The tenant id is escaped (\"%\" as \"%25\", then \":\" as \"%3A\") and joined to the event\n"
    "type with \":\", so two different pairs never give the same topic and a tenant id holding\n"
    "\":\" cannot reach another tenant's topic. A UUID or plain slug comes out unchanged.\n\n"
    "The in-memory bus matches topics exactly: subscribe and publish on the same tenant topic,\n"
    "keep event_type the bare type and set the event's topic to the tenant topic, so that a\n"
    "publish reaches only that tenant's subscribers.\n\n"
    "Example:\n"
    "    acme = DomainEvent.tenant_topic(\"acme\", \"order.created\")\n"
    "    globex = DomainEvent.tenant_topic(\"globex\", \"order.created\")\n"
    "    bus.subscribe(acme, on_acme_order)\n"
    "    bus.publish(DomainEvent(\"order.created\", acme, \"api\"))    # reaches on_acme_order\n"
    "    bus.publish(DomainEvent(\"order.created\", globex, \"api\"))  # reaches no acme subscriber";

}  // namespace

std::expected<core::Uuid, ErrorValue> parse_uuid_arg(std::string_view text) {
  // The parser alone decides what is valid. uuid_parse_failure runs only after a refusal, to word
  // the message, so loosening its checks would not make more texts acceptable.
  if (auto id = core::Uuid::parse(text)) return *id;
  return std::unexpected(value_error("invalid UUID: " + uuid_parse_failure(text)));
}

PyObject* wrap_domain_event(NativeEvent record) {
  return ToPython<DomainEvent>::convert(DomainEvent{std::move(record)});
}

// Gives nullopt when the object cannot be loaded as a DomainEvent. Otherwise the caller gets a
// record of its own, which stays valid after the loader and the Python object are gone.
std::optional<NativeEvent> native_domain_event(PyObject* object) {
  SharedRefLoader<DomainEvent> loader;
  if (!loader.load(object)) return std::nullopt;
  return loader.get().record;
}


// Requires the interpreter lock. The result is empty only when the dict itself cannot be created;
// that exception stays pending, and the delivery code logs it as a handler error instead of
// calling the callback.
PyRef event_dict(const NativeEvent& e) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  // A value that cannot be made or stored leaves its key out of this one dict; the
  // subscriber still gets the rest.
  auto put = [&](const char* key, PyRef value) {
    // The null test comes first because PyDict_SetItemString must not be given a null value.
    // Clearing matters as much as skipping: an exception left pending would disturb the Python
    // calls that build the remaining keys and then run the callback.
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) != 0) PyErr_Clear();
  };
  auto text = [](std::string_view s) { return PyRef::steal(ToPython<std::string_view>::convert(s)); };
  put("id", uuid_text(e.id));
  put("event_type", text(e.event_type));
  put("topic", text(e.topic));
  put("actor", text(e.actor));
  put("schema_version", PyRef::steal(PyLong_FromUnsignedLong(e.schema_version)));
  put("correlation_id", uuid_text(e.correlation_id));
  // An event without a cause still gets the key, set to None, so subscribers can read it without
  // testing for its presence. Py_None is borrowed since no new reference was made that could be
  // stolen.
  put("causation_id", e.causation_id ? uuid_text(*e.causation_id) : PyRef::borrow(Py_None));
  put("timestamp", text(timestamp_text(e.timestamp)));
  put("payload", json_value_to_py(e.payload));
  put("metadata", metadata_dict(e.metadata));
  return dict;
}

}  // namespace verided::py::events

namespace verided::py {

ClassDef<events::DomainEvent> PyClass<events::DomainEvent>::define() {
  using namespace events;
  // Argument names are listed in the parameter order of the bound function, leaving out self. An
  // omitted payload defaults to None, which payload_object turns into an empty object.
  return ClassDef<DomainEvent>("DomainEvent", kDomainEventDoc)
      .constructor<&make_domain_event>({"event_type", "topic", "actor", arg("payload", none)})
      .method<&with_correlation>(
          "with_correlation",
          "Sets the correlation id, overriding the default (which equals the event id).\n\n"
          "Returns a new event; this one is unchanged.",
          {"correlation_id"})
      .method<&with_causation>("with_causation",
                               "Sets the causation id: the id of the event that caused this one.\n\n"
                               "Returns a new event; this one is unchanged.",
                               {"causation_id"})
      .method<&with_metadata>("with_metadata",
                              "Adds a metadata key-value pair and returns a new event (immutable pattern).",
                              {"key", "value"})
      .static_method<&tenant_topic>("tenant_topic", kTenantTopicDoc, {"tenant_id", "event_type"})
      .field<&get_id>("id", "Unique event ID (UUID string).")
      .field<&get_schema_version>("schema_version", "Schema version for evolution.")
      .field<&get_correlation_id>("correlation_id", "Correlation ID linking related events (UUID string).")
      .field<&get_causation_id>("causation_id", "Causation ID (UUID string or None).")
      .field<&get_timestamp>("timestamp", "ISO 8601 timestamp of when the event occurred.")
      .field<&get_actor>("actor", "Who/what triggered the event.")
      .field<&get_event_type>("event_type", "Event type name.")
      .field<&get_topic>("topic", "Topic for routing.")
      .getter<&get_payload>("payload", "Event payload as a Python dict.")
      .field<&get_metadata>("metadata", "Additional metadata as a Python dict.")
      .repr<&domain_event_repr>();
}

}  // namespace verided::py
