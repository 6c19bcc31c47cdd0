// Lenient percent-decoding for route captures and query parameters: "%XX" becomes its
// byte, a malformed escape stays as written. Pure.
#pragma once

#include <string>
#include <string_view>

namespace verided::velder::internal {

// Path segments: "+" stays "+".
std::string percent_decode(std::string_view text);
// Form values: "+" is a space.
std::string form_decode(std::string_view text);

}  // namespace verided::velder::internal
