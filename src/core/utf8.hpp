// UTF-8 helpers shared by the JSON reader, the text forms and the URL parser: one
// decoder that tells well-formed sequences from ill-formed ones (overlong forms,
// surrogates and values above U+10FFFF are ill-formed), one encoder, and the repair of
// ill-formed text with U+FFFD. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/case_mapping.hpp"

namespace verided::core::utf8 {

struct Sequence {
  // Bytes taken: the whole sequence when valid, else its maximal ill-formed subpart
  // (at least one byte), which is what one U+FFFD replaces.
  std::size_t length;
  bool valid;
  char32_t scalar;  // meaningful only when valid
};

// The sequence that starts at text[i] (i < text.size()).
inline Sequence next(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, c = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, c = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, c = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // beyond U+10FFFF
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return {k, false, 0};
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return {k, false, 0};
    c = (c << 6) | (b & 0x3f);
  }
  return {len, true, c};
}

// Appends the UTF-8 encoding of a scalar value.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid(std::string_view text);

// Why the bytes are not UTF-8, naming the first ill-formed sequence: "invalid utf-8
// sequence of {n} bytes from index {i}", or "incomplete utf-8 byte sequence from index {i}"
// when the text ends inside a sequence; nullopt when they are UTF-8.
std::optional<std::string> error_text(std::string_view bytes);

// Whether c has the Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Without leading, trailing, or both kinds of White_Space characters. Ill-formed
// sequences are never white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string replace_invalid(std::string_view text);

// The case mappings live in case_mapping.hpp; these names reach the same functions.
using case_mapping::lower_case;
using case_mapping::upper_case;

// 0-15 for an ASCII hex digit of either case, -1 otherwise.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace verided::core::utf8
