/*
 * Renders native values as single-line text. The Record and Tuple writers append parts the caller
 * has already rendered, verbatim, while json recurses through arrays and objects and joins the
 * children's text. Each writer's finish moves its buffer out, so it is called once, after the last
 * part.
 */
#include "core/record_text.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace verided::core::record_text {

Record& Record::field(std::string_view name, std::string_view rendered) {
  // The first field opens the brace, so a record without fields stays a bare name; fields x and y
  // give `P { x: 1, y: 2 }`.
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_ += name;
  out_ += ": ";
  out_ += rendered;
  return *this;
}

std::string Record::finish() {
  if (any_) out_ += " }";
  return std::move(out_);
}

Tuple& Tuple::item(std::string_view rendered) {
  if (any_) out_ += ", ";
  any_ = true;
  out_ += rendered;
  return *this;
}

std::string Tuple::finish() {
  out_ += ')';
  return std::move(out_);
}

std::string uuid(std::span<const std::uint8_t, 16> id) {
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 split the 32 hex digits into groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    fmt::format_to(std::back_inserter(out), "{:02x}", id[i]);
  }
  return out;
}

std::string bytes(std::span<const std::uint8_t> b) {
  std::string out = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(b[i]);
  }
  out += ']';
  return out;
}

std::string optional(const std::optional<std::string>& rendered) {
  return rendered ? text_forms::some_debug(*rendered) : std::string(text_forms::kNoneDebug);
}

std::string json(const json::Json& value) {
  using K = json::Json::Kind;
  switch (value.kind()) {
    case K::Null:
      return "Null";
    case K::Bool:
      return fmt::format("Bool({})", *value.if_bool());
    case K::Int:
      return fmt::format("Number({})", value.as_int());
    case K::UInt:
      return fmt::format("Number({})", value.as_uint());
    case K::Float:
      return fmt::format("Number({})", text_forms::float_json(value.as_float()));
    case K::String:
      return fmt::format("String({})", text(*value.if_string()));
    case K::Array: {
      std::vector<std::string> items;
      for (const auto& item : value.as_array()) items.push_back(json(item));
      return "Array " + sequence(items);
    }
    case K::Object: {
      std::vector<std::pair<std::string, std::string>> items;
      // Keys are quoted here like string values, since map writes its parts as given.
      for (const auto& [k, v] : value.as_object()) items.emplace_back(text(k), json(v));
      return "Object " + map(items);
    }
  }
  return "Null";
}

}  // namespace verided::core::record_text
