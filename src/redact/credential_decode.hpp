// Decoding of credentials that arrive percent-encoded (a password in a connection
// URL, a token in a query string), refusing values that carry a NUL byte that
// would cut them short further down. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::redact {

enum class CredentialDecodeError {
  InvalidUtf8,  // the decoded bytes are not valid UTF-8
  ContainsNul,  // the decoded bytes contain a byte of value 0
};

namespace credential_decode {

// True when `value` holds a 0 byte or the three characters "%00".
bool contains_nul_or_encoded_nul(std::string_view value);

// Form decoding: "+" is a blank, "%" with two hex digits is that byte, any other
// "%" stays as it is. Refuses a result holding a 0 byte (checked first) or one
// that is not valid UTF-8.
Result<std::string, CredentialDecodeError> percent_decode_form(std::string_view value);

}  // namespace credential_decode
}  // namespace verided::redact
