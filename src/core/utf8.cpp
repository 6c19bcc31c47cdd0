#include "core/utf8.hpp"

namespace verided::core::utf8 {

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = next(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string replace_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = next(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

}  // namespace verided::core::utf8
