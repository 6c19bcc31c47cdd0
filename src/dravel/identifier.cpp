/*
 * Vets identifiers before they become file names, and recognises record files by extension.
 * validate_identifier runs its specific checks first and the general character scan last; the scan
 * decodes UTF-8 one scalar at a time and asks ICU about those outside ASCII.
 */
#include "dravel/identifier.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::dravel {

namespace identifier_ops {

// ICU's alphabetic property leaves out decimal digits, so number categories are tested as well;
// ASCII is settled without a lookup.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(ch);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool allowed_characters(std::string_view id) {
  for (std::size_t i = 0; i < id.size();) {
    const core::utf8::Sequence s = core::utf8::next(id, i);
    // Malformed UTF-8 makes the whole identifier invalid.
    if (!s.valid) return false;
    if (s.scalar != '-' && s.scalar != '_' && !letter_or_digit(s.scalar)) return false;
    i += s.length;
  }
  return true;
}

DravelError invalid(std::string detail) { return DravelError::text(DravelError::Kind::InvalidIdentifier, std::move(detail)); }

}  // namespace identifier_ops

DravelResult<void> validate_identifier(std::string_view id, std::string_view prefix) {
  using namespace identifier_ops;
  if (id.empty()) return unexpected(invalid("identifier is empty"));
  if (id.find('\0') != std::string_view::npos) return unexpected(invalid("identifier contains null byte"));
  // The character scan would refuse dots and slashes too; testing them here gives a more precise
  // message, and "a/../b" is reported as traversal, not as a separator.
  if (id.find("..") != std::string_view::npos) {
    return unexpected(invalid(fmt::format("identifier '{}' contains path traversal", id)));
  }
  if (id.find_first_of("/\\") != std::string_view::npos) {
    return unexpected(invalid(fmt::format("identifier '{}' contains path separator", id)));
  }
  if (id == ".") return unexpected(invalid("identifier is '.'"));
  if (!prefix.empty() && !id.starts_with(prefix)) {
    return unexpected(invalid(fmt::format("identifier '{}' does not start with expected prefix '{}'", id, prefix)));
  }
  if (!allowed_characters(id)) {
    return unexpected(invalid(fmt::format("identifier '{}' contains invalid characters (allowed: alphanumeric, -, _)", id)));
  }
  return {};
}

bool has_json_extension(std::string_view name) {
  if (name == "..") return false;
  // "a.b.json" passes, while ".json" and "a.JSON" do not.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

}  // namespace verided::dravel
