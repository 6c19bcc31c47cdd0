// XML's white space: space, tab, carriage return and line feed, and nothing else (a no-break
// space, U+2028 or an ideographic space is character data like any letter). Pure functions;
// safe from any thread.
#pragma once

#include <string_view>

namespace verided::formats::xml {

inline constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text without leading and trailing XML white space.
inline constexpr std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace verided::formats::xml
