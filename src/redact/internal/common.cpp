/*
 * Compares text by folding only A to Z, so all other bytes must match exactly; the suffix and
 * substring tests both rest on the one equality check.
 */
#include "redact/internal/common.hpp"

#include <cstdio>
#include <cstdlib>

namespace verided::redact::detail {

void internal_fault(std::string_view message) {
  // The precision bounds the read, as a string_view need not end in a null byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  // Checked first, because a longer suffix would make the subtraction below wrap and substr throw.
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool ascii_icontains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const char first = ascii_lower(needle[0]);
  // With 4 bytes of text and a 2-byte needle, the last start tried is 2.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (ascii_lower(text[i]) == first && ascii_iequals(text.substr(i, needle.size()), needle)) {
      return true;
    }
  }
  return false;
}

}  // namespace verided::redact::detail
