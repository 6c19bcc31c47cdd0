// Compact JSON writing for the plans-layer records: members written as "name":value without
// whitespace, in the order the caller emits them. Header-only; pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::l3::detail {

// Starts the next member of the object being written (the object's '{' already written).
inline void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

inline void write_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    core::json::write_string(out, items[i]);
  }
  out += ']';
}

inline void write_uuid(std::string& out, const core::Uuid& id) { core::json::write_string(out, id.to_string()); }

// RFC 3339 in UTC with "Z", a fraction of 3, 6 or 9 digits only when not zero.
inline void write_time(std::string& out, const core::UtcNanos& at) {
  core::json::write_string(out, core::iso8601_z(core::UtcTime::from(at)));
}

// Shortest round-trip digits with a fraction or exponent; null for non-finite values.
inline void write_number(std::string& out, double x) { core::json::write_float(out, x); }

// {"Name":<payload>} for a variant with fields, "Name" for one without.
inline void open_variant(std::string& out, std::string_view name) {
  out += '{';
  core::json::write_string(out, name);
  out += ':';
}

// The current UTC time from the precise wall clock.
inline core::UtcNanos now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The compact text of a value with a write_json overload (found by argument lookup).
template <class T>
std::string to_text(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace verided::pellix::l3::detail
