/*
 * Builds domain events, forms tenant-scoped topics and writes an event as JSON. An event gets its
 * identity and time once, at creation, and to_json later reads the fields without changing them.
 * The JSON text is appended piece by piece, so the order of the statements is the order of the
 * keys.
 */
#include "events/domain_event.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/json/writer.hpp"

namespace verided::events {

namespace {

// RFC 3339 in UTC with the fraction of a second in 3, 6 or 9 digits when there is one.
std::string timestamp_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  std::string whole = core::utc_rfc3339(at);
  const auto since = at.time_since_epoch();
  if (since.count() < 0) return whole;
  const auto nanos = duration_cast<nanoseconds>(since - duration_cast<seconds>(since)).count();
  if (nanos == 0) return whole;
  whole.pop_back();  // 'Z'
  // The shortest exact width wins: 120000000 ns gives ".120Z", 1500000 ns fails the first test and
  // gives ".001500Z", and 1 ns needs all nine digits.
  if (nanos % 1000000 == 0) return fmt::format("{}.{:03}Z", whole, nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format("{}.{:06}Z", whole, nanos / 1000);
  return fmt::format("{}.{:09}Z", whole, nanos);
}

}  // namespace

DomainEvent DomainEvent::create(std::string event_type, std::string topic, std::string actor, core::json::Json payload) {
  DomainEvent e;
  e.id = core::Uuid::new_v4();
  e.schema_version = 1;
  // Must follow the id assignment; a new event starts its own correlation until a caller
  // overwrites this.
  e.correlation_id = e.id;
  e.timestamp = std::chrono::system_clock::now();
  e.actor = std::move(actor);
  e.event_type = std::move(event_type);
  e.topic = std::move(topic);
  e.payload = std::move(payload);
  return e;
}

// Escaping leaves no bare colon in the tenant part, so the first ":" is the separator: "a:b" with
// "x" gives "a%3Ab:x". Escaping "%" too keeps a tenant named "a%3Ab" distinct, as "a%253Ab".
std::string DomainEvent::tenant_topic(std::string_view tenant_id, std::string_view event_type) {
  std::string out;
  out.reserve(tenant_id.size() + event_type.size() + 1);
  for (char c : tenant_id) {
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out.push_back(c);
    }
  }
  out.push_back(':');
  out += event_type;
  return out;
}

std::string DomainEvent::to_json() const {
  std::string out = "{\"id\":";
  core::json::write_string(out, id.to_string());
  out += ",\"schema_version\":";
  core::json::write_unsigned(out, schema_version);
  out += ",\"correlation_id\":";
  core::json::write_string(out, correlation_id.to_string());
  out += ",\"causation_id\":";
  // The key is written even without a cause, as null, so readers find the same set of keys in
  // every event.
  if (causation_id) {
    core::json::write_string(out, causation_id->to_string());
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  core::json::write_string(out, timestamp_text(timestamp));
  out += ",\"actor\":";
  core::json::write_string(out, actor);
  out += ",\"event_type\":";
  core::json::write_string(out, event_type);
  out += ",\"topic\":";
  core::json::write_string(out, topic);
  out += ",\"payload\":";
  core::json::write(out, payload);
  out += ",\"metadata\":";
  core::json::write_string_map(out, metadata);
  out += "}";
  return out;
}

}  // namespace verided::events
