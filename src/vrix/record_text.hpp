// The text writer of trust records: members in declaration order, no whitespace, strings
// escaped the ordinary JSON way (non-ASCII written as UTF-8) and floats in the canonical
// notation (60.0, 1e+30, 1.5e-7; a non-finite one as null). Plain helper; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::vrix {

class RecordText {
 public:
  explicit RecordText(std::string& out) : out_(out) {}

  RecordText& open() {
    first_ = true;
    return raw("{");
  }
  RecordText& close() { return raw("}"); }
  // Starts a member: the key and the colon; the value follows.
  RecordText& key(std::string_view name);

  RecordText& string(std::string_view text);
  RecordText& unsigned_int(std::uint64_t v);
  RecordText& signed_int(std::int64_t v);
  RecordText& boolean(bool v);
  RecordText& number(double v);
  RecordText& null() { return raw("null"); }
  // A document written as the records write text (canonical floats).
  RecordText& document(const core::json::Json& value);
  RecordText& raw(std::string_view text) {
    out_ += text;
    return *this;
  }

  template <class Range>
  RecordText& strings(const Range& items) {
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      string(item);
    }
    out_ += ']';
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// The compact JSON text `compact` (as RecordText writes it) laid out with a line break and
// two spaces per level before every member and element, ": " after each key; empty objects
// and arrays stay {} and []. Member order is kept.
std::string indent_json_text(std::string_view compact);

}  // namespace verided::vrix
