#include "pellix/agent/tool_output.hpp"

#include <fmt/format.h>

namespace verided::pellix::agent {

namespace tool_output {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass gives the same text as the four replacements in order: "&" is replaced
  // before any entity exists, and no later replacement produces another "&" to escape.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tool_output

namespace {

constexpr std::size_t kNoteRoom = 80;
constexpr std::string_view kClosing = "</tool_output";

bool closes_element_at(std::string_view text, std::size_t i) {
  if (text.size() - i < kClosing.size()) return false;
  for (std::size_t k = 0; k < kClosing.size(); ++k) {
    char c = text[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kClosing[k]) return false;
  }
  return true;
}

// Output holding the element's own closing tag would end the element early and let the
// rest pass as text outside it: only that "<" is neutralised.
void append_content(std::string& out, std::string_view content) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '<' && closes_element_at(content, i)) {
      out += "&lt;";
    } else {
      out += content[i];
    }
  }
}

}  // namespace

std::string ToolOutputConfig::process(std::string_view tool_name, std::string_view tool_call_id,
                                      std::string_view raw_output) const {
  std::string content;
  if (raw_output.size() > max_output_bytes) {
    std::size_t cut = max_output_bytes < kNoteRoom ? 0 : max_output_bytes - kNoteRoom;
    while (cut > 0 && (static_cast<unsigned char>(raw_output[cut]) & 0xC0) == 0x80) --cut;
    content = fmt::format("{}\n\n[truncated: showing {} of {} characters]", raw_output.substr(0, cut), cut,
                          raw_output.size());
  } else {
    content = std::string(raw_output);
  }
  if (!wrap_delimiters) return content;
  std::string out = fmt::format("<tool_output source=\"{}\" tool_call_id=\"{}\">\n",
                                tool_output::escape_markup(tool_name), tool_output::escape_markup(tool_call_id));
  append_content(out, content);
  out += "\n</tool_output>";
  return out;
}

}  // namespace verided::pellix::agent
