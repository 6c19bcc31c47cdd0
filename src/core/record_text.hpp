// The record text form: the one single-line rendering of native values that reprs,
// error messages and diagnostic fields embed. Records print as `Name { a: 1, b: "x" }`
// (a record without fields as its name alone), wrappers as `Name(1, 2)`, enumeration
// variants by their variant name, optionals as `None`/`Some(..)`, sequences as `[..]`,
// sets and maps as `{..}`, texts quoted and escaped, byte buffers as decimal lists, UUIDs
// unquoted, timestamps in ISO 8601 with "Z", JSON values as `Object {"a": Number(1)}`.
//
// Writers take already rendered parts, so forms nest to any depth. Pure functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::core::record_text {

// Name { field: value, ... }
class Record {
 public:
  explicit Record(std::string_view name) : out_(name) {}
  Record& field(std::string_view name, std::string_view rendered);
  std::string finish();

 private:
  std::string out_;
  bool any_ = false;
};

// Name(value, ...)
class Tuple {
 public:
  explicit Tuple(std::string_view name) : out_(name) { out_ += '('; }
  Tuple& item(std::string_view rendered);
  std::string finish();

 private:
  std::string out_;
  bool any_ = false;
};

inline std::string text(std::string_view s) { return text_forms::string_debug(s); }
inline std::string boolean(bool b) { return b ? "true" : "false"; }
inline std::string integer(std::int64_t i) { return std::to_string(i); }
inline std::string unsigned_integer(std::uint64_t u) { return std::to_string(u); }
inline std::string floating(double x) { return text_forms::float_debug(x); }
inline std::string duration(std::uint64_t seconds, std::uint32_t nanos) {
  return text_forms::duration_debug(seconds, nanos);
}
inline std::string timestamp(const UtcTime& t) { return iso8601_z(t); }
std::string uuid(std::span<const std::uint8_t, 16> id);
std::string bytes(std::span<const std::uint8_t> b);
std::string optional(const std::optional<std::string>& rendered);
std::string json(const json::Json& value);

// "[a, b]", "{a, b}", "{k: v}" from rendered parts.
template <class Range>
std::string sequence(const Range& rendered) {
  return text_forms::list_debug(rendered);
}
template <class Range>
std::string set(const Range& rendered) {
  std::string out = "{";
  bool first = true;
  for (const auto& item : rendered) {
    if (!first) out += ", ";
    first = false;
    out += std::string_view(item);
  }
  out += '}';
  return out;
}
template <class Range>
std::string map(const Range& rendered_pairs) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : rendered_pairs) {
    if (!first) out += ", ";
    first = false;
    out += std::string_view(k);
    out += ": ";
    out += std::string_view(v);
  }
  out += '}';
  return out;
}

}  // namespace verided::core::record_text
