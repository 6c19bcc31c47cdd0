#include "nodes/text_helpers.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace verided::nodes {

std::string debug_text(const core::Value& value) { return value.debug(); }

namespace {

void add_token(std::vector<std::string>& tokens, std::string_view piece) {
  if (piece.empty()) return;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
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
    const std::int64_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      add_token(tokens, text.substr(piece_start, at - piece_start));
      piece_start = i;
    }
  }
  add_token(tokens, text.substr(piece_start));
  return tokens;
}

}  // namespace verided::nodes
