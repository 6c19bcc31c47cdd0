#include "core/setting_words.hpp"

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::core::setting_words {

std::optional<std::size_t> find(std::string_view value, std::span<const std::string_view> known) {
  // White space around a word is no part of it; a control inside it makes it no known word,
  // as an escape sequence would leave residue the comparison cannot see.
  const std::string_view word_text = utf8::trim_white_space(value);
  if (utf8::name_holds_control(word_text)) return std::nullopt;
  const std::string_view* word =
      name_matching::first_read_alike(known, word_text, [](std::string_view w) { return w; });
  if (word == nullptr) return std::nullopt;
  return static_cast<std::size_t>(word - known.data());
}

std::string known_list(std::span<const std::string_view> known) {
  std::string out;
  for (std::string_view word : known) {
    if (!out.empty()) out += ", ";
    out += text_forms::string_debug(word);
  }
  return out;
}

std::string unknown_word_message(std::string_view setting, std::string_view value, std::string_view what,
                                 std::span<const std::string_view> known) {
  return fmt::format("{} is {}, which is not {}; the known values are {}", setting, text_forms::string_debug(value),
                     what, known_list(known));
}

}  // namespace verided::core::setting_words
