// The AWS regions a Bedrock deployment may name; the region becomes part of the endpoint
// host and of the request signature. Pure; any thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm::bedrock {

// One of the 27 regions that serve Bedrock (compared byte for byte).
// Refused: CredentialError::region_not_allowed(region).
Result<void, CredentialError> is_supported_region(std::string_view region);

}  // namespace verided::pellix::llm::bedrock
