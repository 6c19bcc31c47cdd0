/*
 * Checks, repairs and trims UTF-8 text. The loops advance by the length next() returns, which is
 * at least one byte even for ill-formed input, so they end and stay on sequence boundaries.
 */
#include "core/utf8.hpp"

#include <fmt/format.h>

namespace verided::core::utf8 {

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = next(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::optional<std::string> error_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = next(bytes, i);
    if (!s.valid) {
      const unsigned char lead = static_cast<unsigned char>(bytes[i]);
      const bool starts_sequence = lead >= 0xc2 && lead <= 0xf4;
      // next() stops at the end of the text only when continuation bytes run out, so E2 82 at the
      // very end is incomplete, while E2 82 followed by "x" is an invalid sequence of 2 bytes.
      if (starts_sequence && i + s.length == bytes.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", s.length, i);
    }
    i += s.length;
  }
  return std::nullopt;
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

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Sequence seq = next(text, begin);
    if (!seq.valid || !is_white_space(seq.scalar)) break;
    begin += seq.length;
  }
  return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walk forward: a backward walk cannot tell where an ill-formed sequence starts.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = next(text, i);
    i += seq.length;
    // Any other sequence, ill-formed ones included, moves the end past itself; a text of white
    // space alone leaves it at 0 and gives an empty view.
    if (!seq.valid || !is_white_space(seq.scalar)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace verided::core::utf8
