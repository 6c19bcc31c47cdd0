// The hash of text keys that lets a map keyed by std::string (or SharedText) be searched
// with a std::string_view, without building a string for the lookup. Use it with
// std::equal_to<> as the key comparison.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace verided::core {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace verided::core
