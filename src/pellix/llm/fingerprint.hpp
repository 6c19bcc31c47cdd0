// How a refused identifier (resource name, deployment id, model id, preset name) is named
// in errors without repeating it: the low 32 bits of the 64-bit FNV-1a hash of its bytes as
// eight lower-case hexadecimal digits. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::pellix::llm {

// "84222325" for the empty text.
std::string value_fingerprint(std::string_view text);

}  // namespace verided::pellix::llm
