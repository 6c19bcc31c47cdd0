// ConnectionValidation: how strictly workflow connections are validated, kept only so
// that the deprecated setting can still be checked and echoed. A plain value.
#pragma once

#include <optional>
#include <string_view>

namespace verided::workflow {

enum class ConnectionValidation { Strict, Warn, Off };

// "strict", "warn" or "off".
std::string_view connection_validation_text(ConnectionValidation mode);

// The mode named by exactly "strict"/"Strict", "warn"/"Warn" or "off"/"Off"; any other
// text (other capitalisations, surrounding spaces) gives nothing.
std::optional<ConnectionValidation> parse_connection_validation(std::string_view text);

}  // namespace verided::workflow
