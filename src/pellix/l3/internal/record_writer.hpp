// Writes a record's fields from its json_record() description: "name":value for every
// field, in declaration order, with the plans layer's value forms. For records whose every
// field is always written. Header-only.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/l3/gradient.hpp"
#include "pellix/l3/internal/json_out.hpp"

namespace verided::pellix::l3::detail {

inline void write_value(std::string& out, const std::string& v) { core::json::write_string(out, v); }
inline void write_value(std::string& out, const core::Uuid& v) { write_uuid(out, v); }
inline void write_value(std::string& out, const core::json::Json& v) { core::json::write(out, v); }
inline void write_value(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void write_value(std::string& out, std::uint64_t v) { core::json::write_unsigned(out, v); }
inline void write_value(std::string& out, double v) { write_number(out, v); }
inline void write_value(std::string& out, GradientZone v) { write_json(out, v); }
inline void write_value(std::string& out, const core::UtcNanos& v) { write_time(out, v); }
inline void write_value(std::string& out, const std::vector<std::string>& v) { write_strings(out, v); }
inline void write_value(std::string& out, const std::unordered_map<std::string, core::json::Json>& v) {
  out += '{';
  for (const auto& [name, value] : v) {
    key(out, name);
    core::json::write(out, value);
  }
  out += '}';
}

// Any other value by its own writer, found by argument lookup.
template <class T>
  requires requires(std::string& out, const T& v) { write_json(out, v); }
void write_value(std::string& out, const T& v) {
  write_json(out, v);
}

template <class T>
void write_member(std::string& out, std::string_view name, const T& v) {
  key(out, name);
  write_value(out, v);
}
// An optional member is left out when empty.
template <class T>
void write_member(std::string& out, std::string_view name, const std::optional<T>& v) {
  if (v) write_member(out, name, *v);
}

// {"field":value,...} for a record described by json_record().
template <class T>
void write_fields(std::string& out, const T& record) {
  constexpr auto spec = T::json_record();
  out += '{';
  std::apply([&](const auto&... field) { (write_member(out, field.name, record.*(field.member)), ...); },
             spec.fields);
  out += '}';
}

// A variant of an externally tagged enumeration: "Name" without fields, {"Name":{...}} with.
template <class Alt>
void write_variant(std::string& out, const Alt& alt) {
  if constexpr (core::json::JsonRecord<Alt>) {
    open_variant(out, Alt::kVariant);
    write_fields(out, alt);
    out += '}';
  } else {
    core::json::write_string(out, Alt::kVariant);
  }
}

}  // namespace verided::pellix::l3::detail
