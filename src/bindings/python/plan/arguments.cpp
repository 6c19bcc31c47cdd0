/*
 * Converts between Python arguments and the native types of the plan bindings: durations, UUIDs,
 * envelopes, JSON maps and timestamps. Bad input is returned as an ErrorValue. Where a Python call
 * has already set an exception, pending_error() passes on that one. For envelopes and JSON maps,
 * None or a null reference counts as an empty value and not as an error.
 */
#include "bindings/python/plan/arguments.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

std::expected<l3::Duration, ErrorValue> seconds_to_duration(const char* name, double secs) {
  // The upper bound is 2^64, the first value too large for the 64-bit seconds field. NaN,
  // infinities and negatives are refused here as well, because the casts below would be undefined
  // for them.
  if (!std::isfinite(secs) || secs < 0 || secs >= 18446744073709551616.0)
    return std::unexpected(value_error(
        fmt::format("{} must be a finite, non-negative duration value representable as a Duration (got {})", name,
                    core::text_forms::float_display(secs))));
  const double whole = std::floor(secs);
  auto nanos = static_cast<std::uint64_t>(std::nearbyint((secs - whole) * 1e9));
  auto seconds = static_cast<std::uint64_t>(whole);
  // Rounding can produce a full second: 1.9999999999 gives 1 second and 1000000000 nanoseconds,
  // which is carried over to 2 seconds and 0. The carry cannot overflow, since doubles near 2^64
  // have no fractional part.
  if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    ++seconds;
  }
  return l3::Duration{seconds, static_cast<std::uint32_t>(nanos)};
}

ErrorValue argument_type_error(std::string message, const char* param) {
  // The error has to be raised first, because the note naming the parameter is attached to the
  // pending exception.
  type_error(std::move(message)).raise();
  add_note_to_pending(fmt::format("while processing '{}'", param));
  return pending_error();
}

std::expected<core::Uuid, ErrorValue> uuid_arg(std::string_view text) { return events::parse_uuid_arg(text); }

// A trust-project `ConstraintEnvelope` is copied under a shared borrow: the plan keeps the
// value and nothing of the object.
std::expected<::verided::dravel::ConstraintEnvelope, ErrorValue> envelope_arg(const PyRef& envelope, const char* param) {
  using PyEnvelope = ::verided::py::dravel::PyConstraintEnvelope;
  if (!envelope || envelope.get() == Py_None) return ::verided::dravel::ConstraintEnvelope{};
  PyTypeObject* type = type_object<PyEnvelope>();
  if (type == nullptr) return std::unexpected(pending_error());
  // Checked before the borrow, so a wrong type gets a message that names the parameter.
  // PyObject_TypeCheck accepts subclasses too.
  if (!PyObject_TypeCheck(envelope.get(), type))
    return std::unexpected(argument_type_error("expected ConstraintEnvelope or None", param));
  SharedRefLoader<PyEnvelope> held;
  if (!held.load(envelope.get())) return std::unexpected(pending_error());
  return held.get().envelope;
}

std::expected<std::unordered_map<std::string, core::json::Json>, ErrorValue> json_map_arg(const PyRef& dict,
                                                                                          const char* param) {
  std::unordered_map<std::string, core::json::Json> out;
  if (!dict || dict.get() == Py_None) return out;
  if (!PyDict_Check(dict.get())) return std::unexpected(argument_type_error(fmt::format("{} must be a dict", param), param));
  auto object = py_dict_to_json(dict.get(), param);
  // A value that cannot become JSON fails the whole call; no partly filled map is returned.
  if (!object) return std::unexpected(pending_error());
  for (auto& [key, value] : *object) out.insert_or_assign(std::string(key), value);
  return out;
}

PyRef json_map_to_py(const std::unordered_map<std::string, core::json::Json>& map) {
  std::vector<core::json::JsonObject::Member> members;
  members.reserve(map.size());
  // The map is unordered, so the key order of the resulting Python dict is unspecified.
  for (const auto& [key, value] : map) members.emplace_back(key, value);
  return json_value_to_py(core::json::Json(core::json::JsonObject::from_members(std::move(members))));
}

std::string time_text(const core::UtcNanos& at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

}  // namespace verided::py::plan
