/*
 * Supplies the byte-level helpers of redaction: an abort for broken invariants, ASCII-only
 * comparisons and strict UTF-8 decoding. The case-insensitive searches all fold through
 * ascii_lower, and whole-text validation steps through the decoder one sequence at a time.
 */
#include "redact/internal.hpp"

#include <cstdio>
#include <cstdlib>

namespace verided::redact::detail {

void internal_fault(std::string_view message) {
  // A string_view need not end in a NUL, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// Independent of the locale, and bytes from 0x80 up stay as they are, so multi-byte characters
// compare exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool ascii_icontains(std::string_view text, std::string_view needle) {
  // Must come before needle[0] is read below. An empty needle counts as found in any text.
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const char first = ascii_lower(needle[0]);
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (ascii_lower(text[i]) == first && ascii_iequals(text.substr(i, needle.size()), needle)) {
      return true;
    }
  }
  return false;
}

// `pos` must lie inside the text, as its first byte is read unchecked. `code_point` is set only on
// success. For the bytes E2 82 AC, the value grows from 0x2 to 0x82 to 0x20AC and the length is 3.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t n = text.size();
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes cannot start a sequence, and neither can C0, C1 or anything above F4,
    // which could only begin overlong or out-of-range forms.
    return 0;
  }
  if (pos + len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone does not exclude every bad form: E0 80 80 falls below the minimum for
  // three bytes, and ED A0 80 gives the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = decode_utf8(text, i, cp);
    // A length of 0 must end the loop, as adding it to `i` would never advance.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace verided::redact::detail
