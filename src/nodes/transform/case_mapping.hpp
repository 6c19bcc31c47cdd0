// The Unicode full case mappings of the text nodes, offered to the other node families
// that change the letter case of texts. Pure functions over valid UTF-8; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::transform::text {

// The Unicode default full case mappings (root locale): "ß" uppercases to "SS", a final
// capital sigma lowercases to "ς". Fail with ResourceLimit when the result would exceed
// the text bound of the text nodes.
Result<std::string, workflow::NodeError> to_upper(std::string_view text);
Result<std::string, workflow::NodeError> to_lower(std::string_view text);

}  // namespace verided::nodes::transform::text
