/*
 * Converts events to and from their JSON envelope. Writing appends the fields by hand to one
 * string, while reading goes through EnvelopeRecord, whose field table drives the JSON reader, and
 * then moves the result into a DomainEvent. The timestamp has a reader of its own, so a malformed
 * time fails as a JSON error like other bad fields. Keys and field order appear in both
 * encode_domain_event and json_record, and the two must be changed together.
 */
#include "events/nats/envelope.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"

namespace verided::events::nats {

namespace {

using core::Uuid;
using events::DomainEvent;
namespace json = core::json;

// The envelope's timestamp field, read from RFC 3339 text into UTC.
struct EnvelopeTime {
  // Wrapped in its own type so that FieldReader can be specialised for this field without touching
  // how other time points are read.
  std::chrono::system_clock::time_point at;
};

// RFC 3339 text into UTC; a leap second reads as the first second of the next minute.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  // For example, 23:59:60Z reads as 00:00:00Z of the following day.
  auto t = core::parse_rfc3339(s, core::LeapSecond::NextMinute);
  if (!t) return std::nullopt;
  // The system clock's time ends in 2262: a later instant is refused, never wrapped.
  auto on_clock = core::to_clock_nanos(*t);
  if (!on_clock) return std::nullopt;
  return *on_clock;
}

// The record as it is read; converted into a DomainEvent afterwards.
struct EnvelopeRecord {
  core::Uuid id;
  std::uint32_t schema_version = 0;
  core::Uuid correlation_id;
  std::optional<core::Uuid> causation_id;
  EnvelopeTime timestamp;
  std::string actor;
  std::string event_type;
  std::string topic;
  json::Json payload;
  std::map<std::string, std::string> metadata;

  // A key spelled differently here than in the encoder's literals would make this program's own
  // events unreadable, and the consumer loop would dead-letter them.
  static constexpr auto json_record() {
    return json::record<EnvelopeRecord>(
        "DomainEvent", json::required("id", &EnvelopeRecord::id),
        json::required("schema_version", &EnvelopeRecord::schema_version),
        json::required("correlation_id", &EnvelopeRecord::correlation_id),
        json::optional("causation_id", &EnvelopeRecord::causation_id),
        json::required("timestamp", &EnvelopeRecord::timestamp), json::required("actor", &EnvelopeRecord::actor),
        json::required("event_type", &EnvelopeRecord::event_type), json::required("topic", &EnvelopeRecord::topic),
        json::required("payload", &EnvelopeRecord::payload), json::required("metadata", &EnvelopeRecord::metadata));
  }
};

}  // namespace

}  // namespace verided::events::nats

namespace verided::core::json {

// Sits in core::json because a specialisation must be declared in a namespace enclosing its
// template, and ahead of decode_domain_event, which needs it when json::read is instantiated.
template <>
struct FieldReader<events::nats::EnvelopeTime> {
  static bool read(Reader& r, events::nats::EnvelopeTime& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c != '"') return r.invalid_type("an RFC 3339 timestamp string");
    // Steps over the opening quote, which peek only looked at, before parse_string reads the text.
    r.bump();
    std::string_view text;
    if (!r.parse_string(text)) return false;
    auto parsed = events::nats::parse_rfc3339(text);
    if (!parsed) return r.fail_here(fmt::format("invalid RFC 3339 timestamp `{}`", text));
    out.at = *parsed;
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::events::nats {

// The keys are fixed literals that need no escaping; strings and the payload go through the JSON
// writers, which keeps the object well formed whatever the event holds.
std::string encode_domain_event(const DomainEvent& event) {
  std::string out;
  out.reserve(128);
  out += "{\"id\":";
  json::write_string(out, event.id.to_string());
  out += ",\"schema_version\":";
  json::write_unsigned(out, event.schema_version);
  out += ",\"correlation_id\":";
  json::write_string(out, event.correlation_id.to_string());
  out += ",\"causation_id\":";
  // The key is written even without a cause, as null, so the envelope has ten fields each time.
  if (event.causation_id) {
    json::write_string(out, event.causation_id->to_string());
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  json::write_string(out, core::iso8601_z(core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                              event.timestamp))));
  out += ",\"actor\":";
  json::write_string(out, event.actor);
  out += ",\"event_type\":";
  json::write_string(out, event.event_type);
  out += ",\"topic\":";
  json::write_string(out, event.topic);
  out += ",\"payload\":";
  json::write(out, event.payload);
  out += ",\"metadata\":";
  json::write_string_map(out, event.metadata);
  out += "}";
  return out;
}

// Checks form only: schema_version is passed on as read, without comparison to a supported
// version.
Result<DomainEvent, json::Error> decode_domain_event(std::string_view bytes) {
  auto read = json::read<EnvelopeRecord>(bytes);
  if (!read) return unexpected(std::move(read.error()));
  // A mutable reference into the local result, so the strings, payload and metadata can be moved
  // out rather than copied.
  EnvelopeRecord& r = *read;
  DomainEvent event;
  event.id = r.id;
  event.schema_version = r.schema_version;
  event.correlation_id = r.correlation_id;
  event.causation_id = r.causation_id;
  event.timestamp = r.timestamp.at;
  event.actor = std::move(r.actor);
  event.event_type = std::move(r.event_type);
  event.topic = std::move(r.topic);
  event.payload = std::move(r.payload);
  event.metadata = std::move(r.metadata);
  return event;
}

}  // namespace verided::events::nats
