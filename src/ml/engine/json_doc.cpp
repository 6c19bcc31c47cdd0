/*
 * Builds indented JSON text by appending to a single string, with a stack of open containers
 * deciding where commas and line breaks go. A value first passes through before_value, which
 * either lets it follow its key on the same line or starts a new element, and then appends its own
 * text. The field helpers are a key call followed by a value call, so they share that path. Begin
 * and end calls must be paired, and key and the end calls need an open container, because they
 * read the top of the stack directly.
 */
#include "ml/engine/json_doc.hpp"

#include <charconv>
#include <cmath>

#include "core/text_forms.hpp"

namespace verided::ml::engine::json_doc {

void append_float(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // The shared JSON float form already places the point as these documents do; only the
  // exponent differs: it always carries its sign here (1e+16, 1.5e-6).
  const std::size_t start = out.size();
  verided::core::text_forms::append_float_json(out, x);
  // The search begins at the number just added, since the text already in out may hold an 'e' of
  // its own, for example in a key.
  const std::size_t e = out.find('e', start);
  if (e != std::string::npos && e + 1 < out.size() && out[e + 1] != '-' && out[e + 1] != '+') {
    out.insert(e + 1, 1, '+');
  }
}

std::string float_text(double x) {
  std::string s;
  append_float(s, x);
  return s;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    // Taken as unsigned so that bytes of 0x80 and above, negative where char is signed, do not
    // pass the c < 0x20 test and get escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

PrettyWriter::PrettyWriter() { out_.reserve(128); }

// The depth is read from the stack at the moment of the call, so callers must push or pop first
// when they want the new depth; two open containers give four spaces.
void PrettyWriter::newline_indent() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

// After a key the comma and line break are already written, so only the flag is cleared. At top
// level there is nothing to separate. Otherwise this is an array element, with a comma before all
// but the first.
void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_member) out_ += ',';
  level.has_member = true;
  newline_indent();
}

void PrettyWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (level.has_member) out_ += ',';
  level.has_member = true;
  newline_indent();
  append_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so the bracket itself is placed by the parent's level and only the
  // members are indented one deeper.
  levels_.push_back({false, false});
}

void PrettyWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
}

void PrettyWriter::end_object() {
  // The flag is read before the pop discards it, and the pop precedes the line break so that the
  // closing bracket lines up with the parent's depth. With no member the bracket follows directly,
  // giving {}.
  const bool had = levels_.back().has_member;
  levels_.pop_back();
  if (had) newline_indent();
  out_ += '}';
}

void PrettyWriter::end_array() {
  const bool had = levels_.back().has_member;
  levels_.pop_back();
  if (had) newline_indent();
  out_ += ']';
}

void PrettyWriter::string_value(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void PrettyWriter::int_value(std::int64_t v) {
  before_value();
  // The longest 64-bit value takes 20 characters, sign included, so the conversion always fits;
  // to_chars writes no terminator, so the returned end pointer sets the length.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void PrettyWriter::uint_value(std::uint64_t v) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void PrettyWriter::float_value(double v) {
  before_value();
  append_float(out_, v);
}

void PrettyWriter::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void PrettyWriter::null_value() {
  before_value();
  out_ += "null";
}

void PrettyWriter::string_field(std::string_view name, std::string_view text) {
  key(name);
  string_value(text);
}

void PrettyWriter::int_field(std::string_view name, std::int64_t v) {
  key(name);
  int_value(v);
}

void PrettyWriter::uint_field(std::string_view name, std::uint64_t v) {
  key(name);
  uint_value(v);
}

void PrettyWriter::float_field(std::string_view name, double v) {
  key(name);
  float_value(v);
}

void PrettyWriter::bool_field(std::string_view name, bool v) {
  key(name);
  bool_value(v);
}

void PrettyWriter::write_string_list_field(std::string_view name,
                                           std::span<const std::string> items) {
  key(name);
  begin_array();
  for (const auto& item : items) string_value(item);
  end_array();
}

void PrettyWriter::write_optional_string_field(std::string_view name,
                                               const std::optional<std::string>& v) {
  key(name);
  if (v) {
    string_value(*v);
  } else {
    null_value();
  }
}

void PrettyWriter::write_end_time_field(std::optional<std::uint64_t> end_time_ms) {
  key("end_time_ms");
  if (end_time_ms) {
    uint_value(*end_time_ms);
  } else {
    null_value();
  }
}

void PrettyWriter::write_value_info_list_field(std::string_view name,
                                               std::span<const ValueInfo> infos) {
  key(name);
  begin_array();
  for (const auto& info : infos) {
    begin_object();
    string_field("name", info.name);
    string_field("elem_type", info.elem_type);
    key("shape");
    begin_array();
    for (const std::int64_t d : info.shape) int_value(d);
    end_array();
    end_object();
  }
  end_array();
}

}  // namespace verided::ml::engine::json_doc
