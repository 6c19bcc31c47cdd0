/*
 * Appends values and documents to a string as JSON text, and finds the parts of them that JSON
 * would not carry faithfully. The write overloads recurse through arrays and objects and share the
 * string, float and integer writers; the pretty forms add line breaks and indentation. The writers
 * do not fail: a float that is not finite becomes null and bytes become base64 text. A caller that
 * cares about such losses therefore asks the path and refusal functions first, which all search
 * through found_at.
 */
#include "core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/text_forms.hpp"

namespace verided::core::json {
namespace {

// 0: written as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr auto kEscape = [] {
  // Indexed by byte value. The control range is filled with 'u' first and the short escapes then
  // overwrite their own entries, so the order matters. Bytes from 0x80 up stay 0, which lets UTF-8
  // sequences through unchanged.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

// Copies unescaped stretches in one append instead of byte by byte; run marks where the pending
// stretch starts. For a, newline, b: at i = 1 the "a" is appended, run becomes 2, the escape is
// written, and the "b" goes out after the loop.
void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and a byte above 0x7f would then give a negative table index.
    const auto c = static_cast<unsigned char>(text[i]);
    const char esc = kEscape[c];
    if (esc == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    out += esc;
    if (esc == 'u') {
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_float(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  text_forms::append_float_json(out, x);
}

void write_integer(std::string& out, std::int64_t i) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void write_unsigned(std::string& out, std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Integer: write_integer(out, value.as_integer()); return;
    case Value::Kind::Float: write_float(out, value.as_float()); return;
    case Value::Kind::String: write_string(out, value.as_string().view()); return;
    case Value::Kind::Bytes:
      out += '"';
      // The base64 alphabet holds no quote, backslash or control character, so the text skips
      // write_string.
      out += base64_encode(value.as_bytes().view());
      out += '"';
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write(out, v);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object:
      write(out, value.as_object());
      return;
  }
}

void write(std::string& out, const ValueMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    write_string(out, k.view());
    out += ':';
    write(out, v);
  }
  out += '}';
}

void write(std::string& out, const Json& doc) {
  switch (doc.kind()) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::Bool: out += doc.as_bool() ? "true" : "false"; return;
    case Json::Kind::Int: write_integer(out, doc.as_int()); return;
    case Json::Kind::UInt: write_unsigned(out, doc.as_uint()); return;
    case Json::Kind::Float:
      if (const std::string* text = doc.float_text()) {
        out += *text;  // as it was read: exactly the number the sender wrote
      } else {
        write_float(out, doc.as_float());
      }
      return;
    case Json::Kind::String: write_string(out, doc.as_string()); return;
    case Json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Json& v : doc.as_array()) {
        if (!first) out += ',';
        first = false;
        write(out, v);
      }
      out += ']';
      return;
    }
    case Json::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : doc.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        write(out, v);
      }
      out += '}';
      return;
    }
  }
}

namespace {

void newline(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// Empty arrays and objects fall through to the compact writer and stay on one line as [] or {}.
// Each element goes one level deeper than its container, and the closing bracket returns to the
// container's own depth.
void write_pretty(std::string& out, const Json& doc, std::size_t depth) {
  if (doc.kind() == Json::Kind::Array && !doc.as_array().empty()) {
    out += '[';
    bool first = true;
    for (const Json& v : doc.as_array()) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      write_pretty(out, v, depth + 1);
    }
    newline(out, depth);
    out += ']';
  } else if (doc.kind() == Json::Kind::Object && !doc.as_object().empty()) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : doc.as_object()) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      write_string(out, k);
      out += ": ";
      write_pretty(out, v, depth + 1);
    }
    newline(out, depth);
    out += '}';
  } else {
    write(out, doc);
  }
}

}  // namespace

std::string to_pretty_text(const Json& doc) {
  std::string out;
  write_pretty(out, doc, 0);
  return out;
}

// Gives compact JSON text the same layout as write_pretty without parsing it. The input must be
// well formed and free of whitespace between tokens: brackets are not matched against each other,
// and a space outside a string would be copied as it is.
std::string indent_compact_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        const char close = c == '{' ? '}' : ']';
        // An empty pair is written whole and its closer skipped, so depth stays as it was.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newline(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        // The level drops before the line break, so the closer lines up with the line that opened
        // it. Depth is unsigned and relies on an opener having raised it.
        newline(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

std::string to_text(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string to_text(const Json& doc) {
  std::string out;
  write(out, doc);
  return out;
}

// std::map iterates in key order, so equal maps give identical text.
void write_string_map(std::string& out, const std::map<std::string, std::string>& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, key);
    out.push_back(':');
    write_string(out, value);
  }
  out.push_back('}');
}

namespace {

bool non_finite_number(const Value& value) { return value.is_float() && !std::isfinite(value.as_float()); }
// A number kept with its text (an integer past the doubles) is written as that text.
bool non_finite_number(const Json& doc) {
  return doc.kind() == Json::Kind::Float && !std::isfinite(doc.as_float()) && doc.float_text() == nullptr;
}
// These two overloads let found_at walk both Value and Json objects, whose key types differ.
std::string_view key_text(const SharedText& key) { return key.view(); }
std::string_view key_text(const std::string& key) { return key; }

bool bytes_value(const Value& value) { return value.is_bytes(); }
// non_finite_number is overloaded, and a template argument cannot be deduced from an overload set;
// these wrappers give each document type one plain function to pass.
bool non_finite_value(const Value& value) { return non_finite_number(value); }
bool non_finite_doc(const Json& doc) { return non_finite_number(doc); }

// Whether a value `found` holds stands at or below `doc`; `path` then leads to the first one.
template <class Doc, class Found>
bool found_at(const Doc& doc, std::string& path, Found found) {
  // The value is tested before its children, so a match at the top leaves path just as the caller
  // passed it.
  if (found(doc)) return true;
  // A failed branch is cut back to this length, while a match returns at once and keeps its path.
  // In {"a":[1,NaN]} the path grows to "a", then "a[0]", is cut to "a", and ends as "a[1]".
  const std::size_t mark = path.size();
  if (doc.is_array()) {
    const auto& items = doc.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      path += '[' + std::to_string(i) + ']';
      if (found_at(items[i], path, found)) return true;
      path.resize(mark);
    }
  } else if (doc.is_object()) {
    for (const auto& [key, member] : doc.as_object()) {
      if (!path.empty()) path += '.';
      path += key_text(key);
      if (found_at(member, path, found)) return true;
      path.resize(mark);
    }
  }
  return false;
}

}  // namespace

// An empty string and no result differ: empty means the document itself is the number, nullopt
// that nothing was found.
std::optional<std::string> non_finite_path(const Json& doc) {
  std::string path;
  if (found_at(doc, path, non_finite_doc)) return path;
  return std::nullopt;
}

std::string non_finite_refusal(std::string_view path) {
  std::string text = path.empty() ? std::string("the value") : "field '" + std::string(path) + "'";
  return text + " is NaN or an infinity, which JSON cannot carry: give a finite number or leave the field out";
}

std::optional<std::string> non_finite_path(const Value& value) {
  std::string path;
  if (found_at(value, path, non_finite_value)) return path;
  return std::nullopt;
}

std::optional<std::string> bytes_path(const Value& value) {
  std::string path;
  if (found_at(value, path, bytes_value)) return path;
  return std::nullopt;
}

namespace {

// An integer literal past the signed 64 bits: an unsigned one above them, or one the reader
// kept as its text beside the nearest double.
bool wide_integer(const Json& doc) {
  if (doc.kind() == Json::Kind::UInt) return true;
  const std::string* text = doc.float_text();
  // A fraction or an exponent marks a float, so 1e400 does not count, while a literal of thirty
  // digits does.
  return text != nullptr && text->find_first_of(".eE") == std::string::npos;
}

}  // namespace

std::optional<std::string> wide_integer_path(const Json& doc) {
  std::string path;
  if (found_at(doc, path, wide_integer)) return path;
  return std::nullopt;
}

namespace {

std::string bytes_refusal(std::string_view path) {
  std::string text = path.empty() ? std::string("the value") : "field '" + std::string(path) + "'";
  return text + " holds bytes, which JSON writes as base64 text that reads back as text, not bytes: pass text "
                "(decoded or base64) and decode it where it is read";
}

// The refusal for the first unstorable value at or below `value`, whose own path is `root`.
std::optional<std::string> unstorable_at(const Value& value, std::string_view root) {
  // Starting from root makes found_at extend the member's key: for key "a" holding a list, the
  // first element is reported as "a[0]".
  std::string path(root);
  // Two full searches, so within one value a NaN is reported ahead of bytes that stand before it.
  if (found_at(value, path, non_finite_value)) return non_finite_refusal(path);
  path = root;
  if (found_at(value, path, bytes_value)) return bytes_refusal(path);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unstorable_refusal(const Value& value) { return unstorable_at(value, ""); }

// Members are checked one at a time in map order, so bytes in an earlier member are reported
// before a NaN in a later one.
std::optional<std::string> unstorable_refusal(const ValueMap& map) {
  for (const auto& [key, member] : map)
    if (auto refusal = unstorable_at(member, key.view())) return refusal;
  return std::nullopt;
}

}  // namespace verided::core::json
