// Checks of text that a Python caller hands to the server or the governance engine,
// run at the module boundary before any component sees it: NUL bytes, server bind
// addresses ("host:port", "[ipv6]:port"), browser origins and role addresses. A check
// accepts the text unchanged or refuses it with one message, which the calling binding
// raises as ValueError.
//
// Pure functions; no interpreter involved, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::py::ffi_validation {

using Check = Result<void, std::string>;

// "{field}: input contains NUL byte (rejected)".
Check reject_nul(std::string_view field, std::string_view value);

// Field name "bind address".
Check validate_bind_address(std::string_view value);

// "*" or an http/https origin; field name "origin". A refused scheme is named in its
// quoted form (CSRF origins).
Check validate_origin(std::string_view value);
// The same rules for a CORS origin, whose refused scheme is named as written.
Check validate_origin_url(std::string_view value);

// Letters, digits and `_:./-` only; the grammar itself is the governance engine's.
Check validate_dtr_address(std::string_view field, std::string_view value);

}  // namespace verided::py::ffi_validation
