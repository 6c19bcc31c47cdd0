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

}  // namespace verided::vantor::connection::detail
