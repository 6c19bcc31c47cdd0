// The checks of an Azure OpenAI deployment before it is used: the identifiers spliced into
// its URL (the resource name, the host's first label, and the deployment id, a path
// segment), and the configuration made of an endpoint, a deployment, an API version and a
// key. A refused identifier is named by its fingerprint only; a refused configuration by
// what is wrong with it, never by the value. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm::azure {

// 3 to 24 of lower-case letters, digits and "-", neither starting nor ending with "-".
// Refused: CredentialError::rejected("azure_openai", fingerprint of the name).
Result<void, CredentialError> check_resource(std::string_view name);

// 1 to 64 of ASCII letters, digits and "._-", with no "/"-separated piece equal to "..".
// Refused: CredentialError::rejected("azure_openai", fingerprint of the id).
Result<void, CredentialError> check_deployment_id(std::string_view id);

}  // namespace verided::pellix::llm::azure

namespace verided::pellix::llm {

// An Azure OpenAI configuration that passed validation; the texts are kept as given.
struct AzureOpenAiConfig {
  std::string endpoint;
  std::string deployment;
  std::string api_version;
  core::SecretText api_key;

  // Checks, in this order: each of the four present (EndpointRequired, DeploymentRequired,
  // ApiVersionRequired, ApiKeyRequired); the endpoint begins with "https://" exactly;
  // the API version is NNNN-NN-NN in ASCII digits; the deployment is not empty and passes
  // validate_model_id; the key is not empty; the lower-cased endpoint names no link-local
  // address ("169.254.") or cloud metadata service. The endpoint is otherwise not judged
  // here: deployments built from it still pass the endpoint check.
  static Result<AzureOpenAiConfig, AzureConfigError> validate(std::optional<std::string_view> endpoint,
                                                              std::optional<std::string_view> deployment,
                                                              std::optional<std::string_view> api_version,
                                                              std::optional<std::string_view> api_key);

  // The endpoint without its trailing slashes, "/openai/deployments/", the deployment,
  // "/chat/completions?api-version=" and the version; nothing percent-encoded.
  std::string chat_url() const;
};

}  // namespace verided::pellix::llm
