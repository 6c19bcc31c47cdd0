// Reading request headers the way every channel and layer here does: a value counts only
// when every byte is a horizontal tab or lies in 0x20..0x7E; otherwise it is treated as
// absent (and never decoded). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace verided::velder::channels {

bool readable_header_value(std::string_view value);

// The first value of a header (name matched case-insensitively) when readable; an empty
// value is present and empty.
std::optional<std::string> header_text(const http::Headers& headers, std::string_view name);

// "x-correlation-id", else "x-request-id", else a fresh version-4 UUID (36 characters,
// lower case).
std::string request_id_from_headers(const http::Headers& headers);

}  // namespace verided::velder::channels
