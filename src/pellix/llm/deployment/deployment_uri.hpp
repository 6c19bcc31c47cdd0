// The deployment URI: one text naming a whole LLM deployment, "{scheme}://{rest}", where
// the scheme chooses the provider or cloud platform and the rest its location and model.
// Credentials are never part of the text: each scheme reads fixed environment variables or
// the platform's credential discovery, and `openai_compatible` names the variable to read.
//
//   groq://{model}                                     GROQ_API_KEY
//   openai_compatible://{host}/{path}?api_key_env={NAME}  the variable NAME
//   azure_openai://{resource}/{deployment}             the Azure identity variables
//   bedrock_{claude,llama,titan,mistral,cohere}://{region}/{model}  AWS_BEARER_TOKEN_BEDROCK
//   vertex_{claude,gemini,maas,llama,mistral}://{project}/{region}/{model}
//   vertex-anthropic://...  (as vertex_claude)
//   vertex_endpoint://{project}/{region}/{endpoint_id}/{model}   Google credential discovery
//
// `openai_compatible` sends the value of the variable NAME, whatever that variable holds,
// as a bearer key to the host the URI names (always over https, and only a host that the
// public endpoint check accepts). Whoever sets the URI therefore chooses which of the
// process's variables leaves it and where to: the URI must come from the same trusted
// configuration as the variables themselves.
//
// Parsing is synchronous: it reads the environment and possibly a credential file, and
// sends nothing. Errors never repeat a credential; a refused variable name is shown only
// by its fingerprint. Any thread (it reads the process environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/deployment.hpp"

namespace verided::pellix::llm::from_env {

// The deployment the URI names. REQUIRES: `text` is not empty.
Result<LlmDeployment, DeploymentEnvError> parse_deployment_uri(std::string_view text);

// The scheme handlers, given the text after "://".
Result<LlmDeployment, DeploymentEnvError> parse_azure_openai_uri(std::string_view rest);
// `scheme` is one of the five bedrock_* names.
Result<LlmDeployment, DeploymentEnvError> parse_bedrock_uri(std::string_view rest, std::string_view scheme);
// `preset_name` is vertex_claude, vertex_gemini, vertex_maas, vertex_llama or vertex_mistral.
Result<LlmDeployment, DeploymentEnvError> parse_vertex_uri(std::string_view rest, std::string_view preset_name);
Result<LlmDeployment, DeploymentEnvError> parse_vertex_endpoint_uri(std::string_view rest);

// ^[A-Z][A-Z0-9_]*$; refused as InvalidApiKeyEnv with the value's fingerprint.
Result<void, DeploymentEnvError> check_api_key_env_name(std::string_view name);

}  // namespace verided::pellix::llm::from_env
