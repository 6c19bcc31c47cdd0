/*
 * Splits, counts, case-maps and encodes UTF-8 text. Case mapping, hex digits and debug text are
 * delegated to core, while splitting, word counting and JSON quoting are single passes made here.
 * Malformed UTF-8 stops neither of the two scanning loops; it counts as non-space.
 */
#include "nodes/text_helpers.hpp"

#include "core/case_mapping.hpp"
#include "core/digest.hpp"
#include "core/utf8.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace verided::nodes {

std::string debug_text(const core::Value& value) { return value.debug(); }

namespace {

void add_token(std::vector<std::string>& tokens, std::string_view piece) {
  if (piece.empty()) return;
  std::string lowered = core::case_mapping::lower_case(piece);
  // The length is tested after lower-casing and in bytes: "a" is dropped, while "é", one character
  // of two bytes, is kept.
  if (lowered.size() >= 2) tokens.push_back(std::move(lowered));
}

}  // namespace

std::vector<std::string> keyword_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t piece_start = 0;
  std::int64_t i = 0;
  while (i < length) {
    // U8_NEXT moves i past the character, so its start is saved here: the piece ends at `at` and
    // the next begins at i. "Hi  a" gives the pieces "Hi", "" and "a", of which only "hi" becomes
    // a token.
    const std::int64_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative c for an ill-formed sequence, which therefore stays inside its
    // piece.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      add_token(tokens, text.substr(piece_start, at - piece_start));
      piece_start = i;
    }
  }
  // No white space closes the last piece. After trailing white space it is empty and gets dropped.
  add_token(tokens, text.substr(piece_start));
  return tokens;
}

std::string upper_case(std::string_view text) { return core::case_mapping::upper_case(text); }
std::string lower_case(std::string_view text) { return core::case_mapping::lower_case(text); }

std::int64_t word_count(std::string_view text) {
  std::int64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    const bool space = seq.valid && core::utf8::is_white_space(seq.scalar);
    // A word is counted at its first character, so " ab c" gives 2 and needs no step after the
    // loop.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += seq.length;
  }
  return words;
}

std::string hex_lower(std::string_view bytes) {
  return core::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string json_quote(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control test below;
    // unsigned, they are copied as they stand.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kDigits[b >> 4]);
          out.push_back(kDigits[b & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace verided::nodes
