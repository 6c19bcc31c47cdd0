// The one JSON form of every document the engine writes (run files, model-version metadata,
// feature-set metadata, the exported model description) and the one way they are read back.
//
// Written form: two spaces of indentation per level, every member and array element on a
// line of its own, "key": value, empty containers as {} and [] on their key's line, floats in
// their shortest round-trip digits (plain between 1e-5 and 1e16, exponent with its sign
// outside, null when not finite), no line break after the last bracket. Reading goes through
// the declarative record reader of core/json: object or positional array form, unknown
// members skipped, every message ending with its line and column.
//
// A PrettyWriter is single-threaded; the free functions are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::ml::engine::json_doc {

// The float form of the engine's documents; "null" for NaN and the infinities.
std::string float_text(double x);
void append_float(std::string& out, double x);
// A JSON string literal, quotes included: `"` and `\` escaped, \b \t \n \f \r, other
// control characters as \u00xx in lower case, everything else (solidus, DEL, non-ASCII)
// as its bytes.
void append_string(std::string& out, std::string_view text);

// One value description of an exported model: its name, element type and shape.
struct ValueInfo {
  std::string name;
  std::string elem_type;
  std::vector<std::int64_t> shape;
};

class PrettyWriter {
 public:
  PrettyWriter();

  // Containers. Inside an object, name the member with key() first; inside an array each
  // value starts a new element by itself.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string_value(std::string_view text);
  void int_value(std::int64_t v);
  void uint_value(std::uint64_t v);
  void float_value(double v);
  void bool_value(bool v);
  void null_value();

  // Members of the enclosing object.
  void string_field(std::string_view name, std::string_view text);
  void int_field(std::string_view name, std::int64_t v);
  void uint_field(std::string_view name, std::uint64_t v);
  void float_field(std::string_view name, double v);
  void bool_field(std::string_view name, bool v);
  void write_string_list_field(std::string_view name, std::span<const std::string> items);
  void write_optional_string_field(std::string_view name, const std::optional<std::string>& v);
  void write_end_time_field(std::optional<std::uint64_t> end_time_ms);
  void write_value_info_list_field(std::string_view name, std::span<const ValueInfo> infos);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  // One entry per open container: whether it holds a member yet, and whether it is an array.
  struct Level {
    bool has_member = false;
    bool array = false;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Reads a whole document as record T; the error is the reader's message with its position
// (" at line L column C").
template <class T>
Result<T, std::string> read(std::string_view text) {
  auto r = verided::core::json::read<T>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace verided::ml::engine::json_doc
