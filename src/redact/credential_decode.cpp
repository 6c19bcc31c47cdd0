/*
 * Decodes form-encoded credentials in a single pass and checks the decoded bytes, not the input,
 * for NUL and UTF-8 validity. A separate quick test looks for a raw or encoded NUL without
 * decoding.
 */
#include "redact/credential_decode.hpp"

#include "core/utf8.hpp"

#include <cstring>

#include "redact/internal/common.hpp"

namespace verided::redact::credential_decode {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which lets the caller test both
// digits before combining them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool contains_nul_or_encoded_nul(std::string_view value) {
  // memchr scans a word or more at a time.
  if (!value.empty() && std::memchr(value.data(), 0, value.size()) != nullptr) return true;
  return value.find("%00") != std::string_view::npos;
}

Result<std::string, CredentialDecodeError> percent_decode_form(std::string_view value) {
  std::string out;
  // Decoding never lengthens the text, so this one reservation is enough.
  out.reserve(value.size());
  bool has_nul = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    // Both digits must lie inside the input, so a trailing "%4" is kept as it stands. Decoded
    // bytes are not looked at again: "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < value.size()) {
      int hi = hex_value(value[i + 1]);
      int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char byte = static_cast<char>(hi * 16 + lo);
        has_nul = has_nul || byte == '\0';
        out += byte;
        i += 2;
        continue;
      }
    }
    has_nul = has_nul || c == '\0';
    out += c;
  }
  if (has_nul) return unexpected(CredentialDecodeError::ContainsNul);
  // Validity can only be judged on the whole result, since one character may span several escapes,
  // as "%C3%A9" does.
  if (!core::utf8::is_valid(out)) return unexpected(CredentialDecodeError::InvalidUtf8);
  return out;
}

}  // namespace verided::redact::credential_decode
