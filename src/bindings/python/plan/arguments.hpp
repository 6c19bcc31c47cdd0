// The argument conversions the plans-and-context classes share: durations from seconds,
// UUID texts, constraint envelopes, JSON maps from dicts, the time texts of the getters,
// and the TypeError of an argument checked in a body.
//
// Thread safety: everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "dravel/constraint_envelope.hpp"
#include "pellix/l3/duration.hpp"

namespace verided::py::plan {

// Seconds as a duration, rounded to the nearest nanosecond; a negative, non-finite or
// 2^64-seconds-or-more value is refused with "{name} must be a finite, non-negative
// duration value representable as a Duration (got {secs})".
std::expected<::verided::pellix::l3::Duration, ErrorValue> seconds_to_duration(const char* name, double secs);

// The TypeError of an argument checked in the body, with the note the frame gives the others.
ErrorValue argument_type_error(std::string message, const char* param);

// A UUID in any accepted text form; ValueError "invalid UUID: ..." otherwise.
std::expected<core::Uuid, ErrorValue> uuid_arg(std::string_view text);

// An envelope argument: None (or omitted) is the default, unrestricted envelope; otherwise a
// trust-project `ConstraintEnvelope`, whose value is copied.
std::expected<::verided::dravel::ConstraintEnvelope, ErrorValue> envelope_arg(const PyRef& envelope, const char* param);

// A dict of free-form values (None: empty); str keys only, values through py_to_json_value.
std::expected<std::unordered_map<std::string, core::json::Json>, ErrorValue> json_map_arg(const PyRef& dict,
                                                                                          const char* param);

// A dict of the map's values, keys in ascending order.
PyRef json_map_to_py(const std::unordered_map<std::string, core::json::Json>& map);

// The instant as RFC 3339 with the offset "+00:00" (the JSON forms write "Z").
std::string time_text(const core::UtcNanos& at);

}  // namespace verided::py::plan
