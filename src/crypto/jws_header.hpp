// The "crit" header parameter of a JWS (RFC 7515, 4.1.11), the one check every JWT and ID
// token verifier of the system runs on a token's parsed header. "crit" lists extensions
// the verifier must understand to accept the token; the verifiers here implement none, so
// a token naming one is refused, and so is a "crit" that breaks the rules of its form: not
// an array of strings, empty, a name twice, a parameter that JWS defines itself or one the
// header does not carry. A header without "crit" passes. Pure; any thread.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::crypto::jws {

// The refusal reads "the crit header {why}".
Result<void, std::string> check_critical_header(const core::json::Json& header);

}  // namespace verided::crypto::jws
