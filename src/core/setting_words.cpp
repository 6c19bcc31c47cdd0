#include "core/setting_words.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/nearest_name.hpp"

#include "core/control_chars.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::core::setting_words {

namespace {

bool is_word_separator(char c) { return c == '-' || c == '_' || c == ' '; }

// The folded form with each run of separators between a word's parts written as one "_".
std::string joined_form(std::string_view text) {
  const std::string folded = name_matching::name_form(text);
  std::string joined;
  joined.reserve(folded.size());
  for (char c : folded) {
    if (!is_word_separator(c)) {
      joined += c;
    } else if (joined.empty() || joined.back() != '_') {
      joined += '_';
    }
  }
  return joined;
}

// The joined form without its separators: "SHA-256" and "sha256", "ReadCommitted" and
// "read_committed" have one.
std::string squashed_form(std::string_view joined) {
  std::string out;
  out.reserve(joined.size());
  for (char c : joined)
    if (c != '_') out += c;
  return out;
}

// The one known word whose parts, run together, are the value's; none when two are.
std::optional<std::size_t> only_squashed_match(std::string_view joined, std::span<const std::string_view> known) {
  const std::string squashed = squashed_form(joined);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (squashed_form(joined_form(known[i])) != squashed) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

}  // namespace

std::optional<std::size_t> find(std::string_view value, std::span<const std::string_view> known) {
  // White space around a word is no part of it; a control inside it makes it no known word,
  // as an escape sequence would leave residue the comparison cannot see.
  const std::string_view word_text = utf8::trim_white_space(value);
  if (word_text.empty() || utf8::name_holds_control(word_text)) return std::nullopt;
  const std::string_view* word =
      name_matching::first_read_alike(known, word_text, [](std::string_view w) { return w; });
  if (word != nullptr) return static_cast<std::size_t>(word - known.data());
  const std::string joined = joined_form(word_text);
  if (joined.empty() || joined == "_") return std::nullopt;
  for (std::size_t i = 0; i < known.size(); ++i)
    if (joined_form(known[i]) == joined) return i;
  // Parts written together or apart ("failfast", "Base64-URL") name the word they spell,
  // unless they spell two.
  return only_squashed_match(joined, known);
}

std::optional<std::string_view> nearest(std::string_view value, std::span<const std::string_view> known) {
  const std::string_view word_text = utf8::trim_white_space(value);
  if (word_text.empty() || utf8::name_holds_control(word_text)) return std::nullopt;
  const auto near = nearest_names(word_text, known, 1);
  if (near.empty()) return std::nullopt;
  // A short word rewritten whole ("on" for "1") is no near miss: the suggestion must keep
  // part of what was written, or hold it, or be held in it ("descending", "desc").
  const std::string a = joined_form(word_text), b = joined_form(near.front());
  const bool contained = a.find(b) != std::string::npos || b.find(a) != std::string::npos;
  if (!contained && edit_distance(a, b) >= std::min(a.size(), b.size())) return std::nullopt;
  return near.front();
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
  std::string text = fmt::format("{} is {}, which is not {}; the known values are {}", setting,
                                 text_forms::string_debug(value), what, known_list(known));
  if (auto near = nearest(value, known)) text += fmt::format(" (did you mean {}?)", text_forms::string_debug(*near));
  return text;
}

}  // namespace verided::core::setting_words
