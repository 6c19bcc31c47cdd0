// ASCII-only text helpers for protocol tokens (header names, schemes, percent escapes) and
// the names a caller may slip on in case (keywords, setting keys), where Unicode case rules
// must not apply. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace verided::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when the texts differ only in the case of ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace verided::core
