#include "vrix/identifier.hpp"

#include <unicode/uchar.h>

#include "core/utf8.hpp"

namespace verided::vrix {

namespace {

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(ch);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Characters that either do not render or change how the text around them renders
// (direction overrides and isolates, joiners, the soft hyphen), so that the stored name
// could be read as another one.
bool is_control_or_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

template <class Pred>
bool any_character(std::string_view text, Pred pred) {
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence s = core::utf8::next(text, i);
    if (s.valid && pred(s.scalar)) return true;
    i += s.length;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> validate_identifier(std::string_view text) {
  if (!any_character(text, is_letter_or_digit)) return kIdentifierNamesNobody;
  if (any_character(text, is_control_or_invisible)) return kIdentifierHasInvisibleCharacter;
  return std::nullopt;
}

}  // namespace verided::vrix
