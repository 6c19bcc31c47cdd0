// Small text helpers shared by the engine's sources.
#pragma once

#include <string>
#include <string_view>

namespace verided::vantor::connection::detail {

inline constexpr std::string_view kConnectionTarget = "verided_vantor::connection";

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  return v;
}

}  // namespace verided::vantor::connection::detail
