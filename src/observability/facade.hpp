// Small helpers of the observability facade shared by the agent layer's records.
#pragma once

#include <string>
#include <string_view>

namespace verided::observability::facade {

// The JSON text with every non-ASCII character written as its \uXXXX escape (a surrogate
// pair above U+FFFF, lower-case hex); escapes already present pass through unchanged, so
// the output decodes to the same value and is pure ASCII. The canonical JSON of trace
// events ends with this step, so its bytes match other writers that escape alike.
std::string escape_non_ascii(std::string_view json);

}  // namespace verided::observability::facade
