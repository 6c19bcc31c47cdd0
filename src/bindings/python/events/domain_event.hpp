// The Python DomainEvent class: an immutable wrapper around one native domain event record,
// with the conversions every event-bus binding shares: the object to and from the native
// record, the payload between Python objects and JSON values, and the event dict that bus
// subscribers receive.
//
// Everything here requires the interpreter lock; failures leave a Python exception pending.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "core/uuid.hpp"
#include "events/domain_event.hpp"

namespace verided::py::events {

// What a Python DomainEvent object holds. Never changed after construction.
struct DomainEvent {
  verided::events::DomainEvent record;
};

// A new Python DomainEvent object holding `record`.
PyObject* wrap_domain_event(verided::events::DomainEvent record);

// A copy of the record of a Python DomainEvent object; TypeError naming the expected
// class for any other object.
std::optional<verided::events::DomainEvent> native_domain_event(PyObject* object);

// The dict a subscriber receives, keys "id", "event_type", "topic", "actor",
// "schema_version", "correlation_id", "causation_id", "timestamp", "payload", "metadata",
// in that order. A value that cannot be converted or stored leaves its key out and its
// error cleared; null (error pending) only when the dict itself cannot be made.
PyRef event_dict(const verided::events::DomainEvent& event);

// A UUID argument in any accepted text form; ValueError "invalid UUID: ..." otherwise.
std::expected<core::Uuid, ErrorValue> parse_uuid_arg(std::string_view text);

}  // namespace verided::py::events

VERIDED_PY_CLASS(verided::py::events::DomainEvent);
