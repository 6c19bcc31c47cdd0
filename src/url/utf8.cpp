/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time. Both public functions
 * advance by the length next_sequence reports, which is at least 1, so they finish on any input.
 */
#include "url/utf8.hpp"

namespace verided::url::detail {

namespace {

struct Sequence {
  std::size_t length;  // bytes consumed: the whole sequence, or its maximal ill-formed subpart
  bool valid;
};

// Overlong forms, surrogates and values above U+10FFFF are ill-formed.
Sequence next_sequence(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  // Only the second byte has a narrower range: after E0 it starts at A0 to exclude overlong forms,
  // and after ED it ends at 9F to exclude surrogates.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return {k, false};
    unsigned char b = byte(i + k);
    unsigned char min = (k == 1) ? lo : 0x80, max = (k == 1) ? hi : 0xbf;
    // The offending byte is not consumed: E2 82 41 returns length 2, so replace_invalid_utf8
    // writes one U+FFFD and then keeps the "A".
    if (b < min || b > max) return {k, false};
  }
  return {len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Sequence s = next_sequence(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    Sequence s = next_sequence(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

}  // namespace verided::url::detail
