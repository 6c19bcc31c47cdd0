// Text formatters for agent front ends: a fixed-width progress bar, a reply cut at a word
// boundary, a boxed agent card, the first sentences of a long text and an error line.
// Pure functions of their arguments that never fail; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace verided::pellix::agents::dx {

struct UXHelper {
  // "[" + a 20-cell bar + "] {p}% ({current}/{total})", p the truncated percentage clamped
  // to 0..100; with total 0 "[                    ] 0% (0/0)".
  static std::string format_progress(std::uint32_t current, std::uint32_t total);
  // The response when it fits in max_length bytes; else cut before the last blank of its
  // first max_length bytes (hard at max_length, on a character boundary, when that blank is
  // missing or first) and followed by "...". A max_length of 0 gives "...".
  static std::string format_response(std::string_view response, std::size_t max_length);
  // Five lines in a 42-character frame (wider when a value does not fit):
  // the border, "| Agent: {name}", "| Model: {model}", "| {description}", the border.
  static std::string format_agent_card(std::string_view name, std::string_view description, std::string_view model);
  // The text up to and including its max_sentences-th sentence end (".", "!" or "?" followed
  // by a blank, a line feed or the end), trimmed of white space.
  static std::string summarize_long_text(std::string_view text, std::size_t max_sentences);
  // "Error: " followed by the message.
  static std::string format_error(std::string_view error_message);
};

}  // namespace verided::pellix::agents::dx
