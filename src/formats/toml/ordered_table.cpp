/*
 * Writes tables as TOML text. Putting a value or a sub-table only appends it to one of two lists;
 * rendering walks both, and the recursive calls for sub-tables add to the same string. Keys and
 * strings pass through the two append functions, which quote and escape where needed.
 */
#include "formats/toml/ordered_table.hpp"

#include <fmt/format.h>

namespace verided::formats::toml {

namespace {

bool is_bare_key(std::string_view key) {
  // TOML allows an empty key only in quotes.
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void append_toml_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    append_toml_string(out, key);
  }
}

void append_toml_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and be escaped as a control
    // character; unsigned, it passes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Nothing looks for an earlier entry: a key put twice is written twice, which TOML forbids, so
// callers must keep keys distinct.
void OrderedTomlTable::put(std::string key, Scalar value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

void OrderedTomlTable::put_table(std::string key, OrderedTomlTable table) {
  tables_.emplace_back(std::move(key), std::move(table));
}

std::string OrderedTomlTable::render() const {
  std::string out;
  render_into(out, {});
  return out;
}

void OrderedTomlTable::render_into(std::string& out, const std::string& path) const {
  // Plain keys come first because a line after a header belongs to that header's table.
  for (const auto& [key, value] : entries_) {
    append_toml_key(out, key);
    out += " = ";
    if (const auto* text = std::get_if<std::string>(&value)) {
      append_toml_string(out, *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      out += std::to_string(*number);
    } else {
      const auto& list = std::get<StringList>(value).items;
      out += '[';
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        append_toml_string(out, list[i]);
      }
      out += ']';
    }
    out += '\n';
  }
  for (const auto& [key, table] : tables_) {
    // `path` is already quoted where needed, so only the new key is: a.b and the key c d give
    // a.b."c d".
    std::string header = path;
    if (!header.empty()) header += '.';
    append_toml_key(header, key);
    if (!out.empty()) out += '\n';
    out += '[' + header + "]\n";
    table.render_into(out, header);
  }
}

}  // namespace verided::formats::toml
