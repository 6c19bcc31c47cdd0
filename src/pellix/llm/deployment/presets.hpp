// What the cloud presets of `LlmDeployment` (deployment.hpp) take beside their identifiers:
// the credential of a Bedrock deployment, the table of the Bedrock model families, and the
// Signature Version 4 signer of a Bedrock deployment built from access keys. Credentials
// are SecretText, wiped when released, on every failure path included. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/aws_sigv4.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

// The credential of LlmDeployment::bedrock_sigv4: a request signer, or a bearer token.
struct BedrockAuth {
  struct SigV4 {
    std::shared_ptr<const AuthStrategy> signer;  // an "aws_sigv4" strategy
  };
  struct BearerToken {
    core::SecretText token;
  };
  std::variant<SigV4, BearerToken> kind;
};

// One Bedrock model family: its preset name (static text), wire protocol and grammar.
struct BedrockFamily {
  std::string_view preset_name;
  WireProtocol wire = WireProtocol::OpenAiChat;
  std::shared_ptr<const ModelGrammar> grammar;
};

// The family of "bedrock_claude", "bedrock_llama", "bedrock_titan", "bedrock_mistral" or
// "bedrock_cohere"; nothing for any other name.
std::optional<BedrockFamily> bedrock_family(std::string_view preset_name);

// The "aws_sigv4" signer for service "bedrock" in `region`, after the region passed the
// Bedrock allow-list (its refusal returned, the credentials wiped).
Result<std::shared_ptr<const AuthStrategy>, CredentialError> bedrock_sigv4_signer(std::string_view region,
                                                                                   AwsCredentials credentials);

// The Azure OpenAI host of a resource: the resource name as its first label.
std::string azure_openai_host(std::string_view resource);
// The Bedrock runtime host of a region.
std::string bedrock_runtime_host(std::string_view region);

}  // namespace verided::pellix::llm
