// UTF-8 validation for the URL parser (internal to the url component). The parser
// works on bytes; ill-formed input is first made well-formed with U+FFFD, as a
// browser does when it converts a string to scalar values.
#pragma once

#include <string>
#include <string_view>

namespace verided::url::detail {

bool is_valid_utf8(std::string_view text);
std::string replace_invalid_utf8(std::string_view text);

}  // namespace verided::url::detail
