// The JSON envelope in which a DomainEvent travels through the broker: one compact object
// with the ten fields in fixed order, and its reader, which accepts the object form (keys in
// any order, unknown keys skipped, no repeated key) or the array form of the ten values.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "events/domain_event.hpp"
#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::events::nats {

// {"id":..,"schema_version":..,"correlation_id":..,"causation_id":..|null,"timestamp":..,
//  "actor":..,"event_type":..,"topic":..,"payload":..,"metadata":{..}}
std::string encode_domain_event(const events::DomainEvent& event);

// The envelope back into an event; the error is the JSON reader's, with its position.
Result<events::DomainEvent, core::json::Error> decode_domain_event(std::string_view bytes);

}  // namespace verided::events::nats
