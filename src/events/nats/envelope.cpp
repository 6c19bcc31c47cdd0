#include "events/nats/envelope.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/utc_time.hpp"

namespace verided::events::nats {

namespace {

using core::Uuid;
using core::engine::DomainEvent;
namespace json = core::json;

// The envelope's timestamp field, read from RFC 3339 text into UTC.
struct EnvelopeTime {
  std::chrono::system_clock::time_point at;
};

bool digits(std::string_view s, std::size_t pos, std::size_t n, std::int64_t& out) {
  if (pos + n > s.size()) return false;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space for "T" accepted.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::int64_t y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    std::int64_t oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second reads as the last nanosecond-precise instant of its minute plus one second,
  // as the clock cannot hold second 60.
  const auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos) - minutes(offset_minutes);
  return time_point_cast<system_clock::duration>(t);
}

// The record as it is read; converted into a DomainEvent afterwards.
struct EnvelopeRecord {
  Uuid id;
  std::uint32_t schema_version = 0;
  Uuid correlation_id;
  std::optional<Uuid> causation_id;
  EnvelopeTime timestamp;
  std::string actor;
  std::string event_type;
  std::string topic;
  json::Json payload;
  std::map<std::string, std::string> metadata;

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

template <>
struct FieldReader<Uuid> {
  static bool read(Reader& r, Uuid& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c != '"') return r.invalid_type("a UUID string");
    r.bump();
    std::string_view text;
    if (!r.parse_string(text)) return false;
    auto parsed = Uuid::parse(text);
    if (!parsed) return r.fail_here(fmt::format("invalid UUID `{}`", text));
    out = *parsed;
    return true;
  }
};

template <>
struct FieldReader<events::nats::EnvelopeTime> {
  static bool read(Reader& r, events::nats::EnvelopeTime& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c != '"') return r.invalid_type("an RFC 3339 timestamp string");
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
  out += ",\"metadata\":{";
  bool first = true;
  for (const auto& [key, value] : event.metadata) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, key);
    out.push_back(':');
    json::write_string(out, value);
  }
  out += "}}";
  return out;
}

Result<DomainEvent, json::Error> decode_domain_event(std::string_view bytes) {
  auto read = json::read<EnvelopeRecord>(bytes);
  if (!read) return unexpected(std::move(read.error()));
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
