// What tool output goes through before it is placed in the conversation: long output is
// cut to a byte budget with a note, and the result is wrapped in a delimiter element that
// names the tool and the call. Markup in the names is replaced by entities, so a name
// cannot close or open the element. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verided::pellix::agent {

namespace tool_output {

// "&" -> "&amp;" first (so the entities made next are not escaped again), then the double
// quote -> "&quot;", "<" -> "&lt;", ">" -> "&gt;". Apostrophes stay as they are.
std::string escape_markup(std::string_view text);

}  // namespace tool_output

struct ToolOutputConfig {
  std::size_t max_output_bytes = 10000;
  bool wrap_delimiters = true;

  // Output longer than `max_output_bytes` keeps its first max(limit - 80, 0) bytes (moved
  // back to the start of a UTF-8 character they would split), then "\n\n[truncated:
  // showing {kept} of {length} characters]". Wrapped, the content goes between
  // `<tool_output source="{tool}" tool_call_id="{id}">` and `</tool_output>`, each on a
  // line of its own, the names escaped as markup; the content itself is kept as it is,
  // except that the "<" of any closing tag of the element inside it (`</tool_output`,
  // in any ASCII case) is written "&lt;", so the element ends only at its final line.
  std::string process(std::string_view tool_name, std::string_view tool_call_id, std::string_view raw_output) const;
};

}  // namespace verided::pellix::agent
