#include "pellix/agent/tool_output.hpp"

namespace verided::pellix::agent::tool_output {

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

}  // namespace verided::pellix::agent::tool_output
