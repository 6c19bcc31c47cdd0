// Domain to ASCII under UTS #46 (non-transitional, bidi and joiner checks on,
// hyphen, STD3 and DNS length checks off), as URL hosts need it. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verided::url {

// The lower-case ASCII form of a UTF-8 domain ("Bücher.example" gives
// "xn--bcher-kva.example"), or nullopt when the name is not a valid IDN or maps
// to the empty string.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace verided::url
