/*
 * Builds short display strings from numbers and text and keeps no state between calls. The
 * progress line works out its percentage once and draws the bar from that same number, so the two
 * agree. Length limits on replies are counted in bytes, while the card pads by characters, so that
 * multi-byte letters do not shorten a row.
 */
#include "pellix/agents/dx/ux_helper.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::pellix::agents::dx {

namespace {

constexpr std::size_t kBarCells = 20;
constexpr std::size_t kCardInner = 40;

// The division comes first, so a quotient a double cannot hold exactly may truncate one
// lower: 29 of 100 is 28.999... percent and shows as 28.
std::uint32_t truncated_percent(std::uint32_t current, std::uint32_t total) {
  // REQUIRES: total is not 0; format_progress answers that case itself. The clamp brings a current
  // above the total down to 100, as for 150 of 100.
  const double percent = std::clamp(static_cast<double>(current) / static_cast<double>(total) * 100.0, 0.0, 100.0);
  return static_cast<std::uint32_t>(percent);
}

std::string progress_bar(std::uint32_t percent) {
  if (percent < 5) return std::string(kBarCells, ' ');
  if (percent >= 100) return std::string(kBarCells, '=');
  // The last filled cell is the arrow head, so the parts add up to 20: 50 percent gives 10 cells,
  // that is 9 '=', one '>' and 10 blanks. Below 5 percent cells would be 0 and cells - 1 would
  // wrap around, hence the early return above.
  const std::size_t cells = percent / 5;
  return std::string(cells - 1, '=') + '>' + std::string(kBarCells - cells, ' ');
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A hard cut never splits a character: it moves back to the start of the one it would split.
std::size_t character_boundary_at_or_before(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
  return at;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Steps by whole characters, so a two-byte letter counts once; the loop ends only if every step
  // has a length above 0.
  for (std::size_t i = 0; i < text.size(); i += core::utf8::next(text, i).length) ++n;
  return n;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = char_count(text);
  // The test also keeps the unsigned width - count from wrapping when the text is longer; such
  // text stays whole and widens its row.
  if (count < width) out.append(width - count, ' ');
  return out;
}

bool ends_sentence(char c) { return c == '.' || c == '!' || c == '?'; }

}  // namespace

std::string UXHelper::format_progress(std::uint32_t current, std::uint32_t total) {
  if (total == 0) return "[" + std::string(kBarCells, ' ') + "] 0% (0/0)";
  const std::uint32_t percent = truncated_percent(current, total);
  return fmt::format("[{}] {}% ({}/{})", progress_bar(percent), percent, current, total);
}

std::string UXHelper::format_response(std::string_view response, std::size_t max_length) {
  if (max_length == 0) return "...";
  if (response.size() <= max_length) return std::string(response);
  // "hello world" with a limit of 8 finds the blank at 5 and gives "hello...". A blank at 0 is
  // passed over, since cutting there would leave nothing but the dots. The dots come on top of
  // max_length.
  const std::size_t blank = response.substr(0, max_length).rfind(' ');
  const std::size_t cut = (blank != std::string_view::npos && blank > 0)
                              ? blank
                              : character_boundary_at_or_before(response, max_length);
  return std::string(response.substr(0, cut)) + "...";
}

std::string UXHelper::format_agent_card(std::string_view name, std::string_view description, std::string_view model) {
  const std::string border = "+" + std::string(kCardInner, '-') + "+";
  // Each row matches the 42 characters of the border: 9 for the label, 32 for the value and 1 for
  // the bar, or 2 + 39 + 1 for the description.
  return fmt::format("{}\n| Agent: {}|\n| Model: {}|\n| {}|\n{}", border, padded(name, 32), padded(model, 32),
                     padded(description, 39), border);
}

std::string UXHelper::summarize_long_text(std::string_view text, std::size_t max_sentences) {
  // A limit of 0 must leave here: the equality test in the loop would otherwise match at the first
  // mark, even one inside a number.
  if (max_sentences == 0 || text.empty()) return {};
  std::size_t sentences = 0;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!ends_sentence(text[i])) continue;
    const bool at_end = i + 1 == text.size();
    // The point in "3.14" does not count, and "?!" counts once, at its second mark. With fewer
    // sentences than asked for, end stays at the text's size and the whole text is kept.
    if (at_end || text[i + 1] == ' ' || text[i + 1] == '\n') ++sentences;
    if (sentences == max_sentences) {
      end = i + 1;
      break;
    }
  }
  return std::string(core::utf8::trim_white_space(text.substr(0, end)));
}

std::string UXHelper::format_error(std::string_view error_message) { return fmt::format("Error: {}", error_message); }

}  // namespace verided::pellix::agents::dx
