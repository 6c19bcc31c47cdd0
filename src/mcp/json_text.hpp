// Reading the text form of the library's records: the one JSON reader, refusing an object
// that names a member twice (the reader's "duplicate field" error with its position),
// which a dynamic JSON value could not show once parsed. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::mcp {

Result<core::json::Json, std::string> parse_record_text(std::string_view text);

}  // namespace verided::mcp
