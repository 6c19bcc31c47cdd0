// DomainEvent: the record published on the event buses (id, correlation, time, actor, type,
// topic, JSON payload, text metadata) and the tenant-scoped topic form. A plain value: a
// copy copies every text, the payload and the metadata; safe to share read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/uuid.hpp"

namespace verided::events {

struct DomainEvent {
  core::Uuid id;
  std::uint32_t schema_version = 1;
  core::Uuid correlation_id;
  std::optional<core::Uuid> causation_id;
  std::chrono::system_clock::time_point timestamp;
  std::string actor;
  std::string event_type;
  std::string topic;  // the routing key of the buses
  core::json::Json payload;
  std::map<std::string, std::string> metadata;

  // A fresh event: random version-4 id, correlation id equal to it, no causation, now,
  // schema version 1, empty metadata.
  static DomainEvent create(std::string event_type, std::string topic, std::string actor, core::json::Json payload);

  // The escaped tenant id ("%" as "%25", then ":" as "%3A"), ":" and the event type.
  static std::string tenant_topic(std::string_view tenant_id, std::string_view event_type);

  // The JSON form, keys in field order; the timestamp in RFC 3339 UTC with the fraction
  // of a second when there is one.
  std::string to_json() const;

  friend bool operator==(const DomainEvent&, const DomainEvent&) = default;
};

}  // namespace verided::events
