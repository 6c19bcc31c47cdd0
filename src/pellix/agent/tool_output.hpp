// What tool output goes through before it is placed in the conversation: markup characters
// are replaced by their entities, so that output cannot close or open the delimiters it is
// wrapped in. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::pellix::agent::tool_output {

// "&" -> "&amp;" first (so the entities made next are not escaped again), then the double
// quote -> "&quot;", "<" -> "&lt;", ">" -> "&gt;". Apostrophes stay as they are.
std::string escape_markup(std::string_view text);

}  // namespace verided::pellix::agent::tool_output
