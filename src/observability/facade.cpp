/*
 * Rewrites JSON text as pure ASCII in one pass, copying ASCII and existing escapes and encoding
 * everything else.
 */
#include "observability/facade.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::observability::facade {
namespace {

void append_unit(std::string& out, unsigned unit) { out += fmt::format("\\u{:04x}", unit); }

}  // namespace

std::string escape_non_ascii(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (c == '\\') {
      // An escape is copied whole, "\uXXXX" with its four digits.
      const std::size_t length = (i + 1 < json.size() && json[i + 1] == 'u') ? 6 : 2;
      // substr stops at the end of the text, so a cut-off escape is copied as far as it goes and
      // the loop ends.
      out.append(json.substr(i, length));
      i += length;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const core::utf8::Sequence seq = core::utf8::next(json, i);
    // Malformed UTF-8 becomes U+FFFD.
    const char32_t scalar = seq.valid ? seq.scalar : U'\uFFFD';
    if (scalar > 0xFFFF) {
      const char32_t v = scalar - 0x10000;
      append_unit(out, 0xD800 + (v >> 10));
      append_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_unit(out, scalar);
    }
    i += seq.length;
  }
  return out;
}

}  // namespace verided::observability::facade
