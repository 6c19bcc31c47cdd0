// Compact JSON writing for the planning records: members as "name":value without
// whitespace, in declaration order (the record's json_record()); text and numbers by the
// core writer (shortest round-trip floats, non-finite as null), lists as arrays, and any
// other value by its own write_json (found by argument lookup). Header-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/writer.hpp"

namespace verided::pellix::agents::records {

// Starts the next member of the object being written (its '{' already written).
inline void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

inline void write_value(std::string& out, const std::string& v) { core::json::write_string(out, v); }
inline void write_value(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void write_value(std::string& out, std::uint64_t v) { core::json::write_unsigned(out, v); }
inline void write_value(std::string& out, double v) { core::json::write_float(out, v); }
template <class T>
  requires requires(std::string& out, const T& v) { write_json(out, v); }
void write_value(std::string& out, const T& v) {
  write_json(out, v);
}
template <class T>
void write_value(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_value(out, items[i]);
  }
  out += ']';
}
// An absent optional is written as null: the key itself always stays.
template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
  if (v) {
    write_value(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void write_member(std::string& out, std::string_view name, const T& v) {
  key(out, name);
  write_value(out, v);
}

template <class T>
void write_members(std::string& out, const T& record) {
  constexpr auto spec = T::json_record();
  std::apply([&](const auto&... field) { (write_member(out, field.name, record.*(field.member)), ...); },
             spec.fields);
}

// {"field":value,...} for a record described by json_record().
template <class T>
void write_fields(std::string& out, const T& record) {
  out += '{';
  write_members(out, record);
  out += '}';
}

// {"<tag member>":"<tag>","field":value,...}: an internally tagged variant, its tag first.
template <class Alt>
void write_tagged_fields(std::string& out, std::string_view tag_member, const Alt& alt) {
  out += '{';
  key(out, tag_member);
  core::json::write_string(out, Alt::kTag);
  write_members(out, alt);
  out += '}';
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace verided::pellix::agents::records
