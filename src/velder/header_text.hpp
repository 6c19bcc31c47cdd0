// Reading request headers the way every channel and layer here does: a value that is not
// readable_header_value is treated as absent (and never decoded). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"
#include "velder/http_types.hpp"

namespace verided::velder {


// The first value of a header (name matched case-insensitively) when readable; an empty
// value is present and empty.
std::optional<std::string> header_text(const http::Headers& headers, std::string_view name);

// The credentials of an Authorization value in the Bearer scheme: the scheme word in any
// case (RFC 7235), one or more spaces, then the rest (which may be empty). None for another
// scheme.
std::optional<std::string_view> bearer_credentials(std::string_view value);

// "x-correlation-id", else "x-request-id", else a fresh version-4 UUID (36 characters,
// lower case).
std::string request_id_from_headers(const http::Headers& headers);

}  // namespace verided::velder
