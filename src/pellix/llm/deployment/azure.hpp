// The identifiers of an Azure OpenAI deployment that are spliced into its URL: the resource
// name (the host's first label) and the deployment id (a path segment). A refused value is
// named by its fingerprint only. Pure; any thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm::azure {

// 3 to 24 of lower-case letters, digits and "-", neither starting nor ending with "-".
// Refused: CredentialError::rejected("azure_openai", fingerprint of the name).
Result<void, CredentialError> check_resource(std::string_view name);

// 1 to 64 of ASCII letters, digits and "._-", with no "/"-separated piece equal to "..".
// Refused: CredentialError::rejected("azure_openai", fingerprint of the id).
Result<void, CredentialError> check_deployment_id(std::string_view id);

}  // namespace verided::pellix::llm::azure
