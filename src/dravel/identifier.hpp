// Identifiers that become file names in the trust directory, and the file-name rule the
// record stores list their directories by. Pure; any thread.
#pragma once

#include <string_view>

#include "dravel/error.hpp"

namespace verided::dravel {

// Refuses an identifier that is empty, holds a null byte, "..", a slash or a backslash, is
// ".", lacks `prefix` (when one is given) or holds anything but letters, digits, '-' and
// '_' (Unicode alphabetic or numeric); the invalid-identifier kind.
DravelResult<void> validate_identifier(std::string_view id, std::string_view prefix);

// Whether the text after the last dot is exactly "json"; a name whose only dot is its
// first character, and "..", have no extension.
bool has_json_extension(std::string_view file_name);

}  // namespace verided::dravel
