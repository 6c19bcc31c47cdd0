// Keeping bearer token values out of diagnostic texts: a store's failure text may quote the
// value it was asked about, and the warning that carries that text must not leak it.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::enterprise::token {

inline constexpr std::string_view kRedactedToken = "[REDACTED]";

// `text` with every occurrence of `value` replaced by "[REDACTED]"; an empty value
// replaces nothing.
std::string redact_token_value(std::string_view text, std::string_view value);

}  // namespace verided::enterprise::token
