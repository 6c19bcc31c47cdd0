// Which deployment the environment names, if any: the deployment URI of
// VERIDED_LLM_DEPLOYMENT (deployment_uri.hpp) first, else a provider selector, a short
// preset name in LLM_PROVIDER (else VERIDED_LLM_PROVIDER) whose settings come from the
// provider's well-known variables. A malformed URI is final even when a selector is set.
// Every variable counts only when set, valid UTF-8 and not empty.
//
// Selector names: openai, anthropic, google (GOOGLE_API_KEY, else GEMINI_API_KEY), groq,
// together, fireworks, openrouter, perplexity, deepseek, mistral, cohere, huggingface,
// huggingface_chat (each its PROVIDER_API_KEY, required); ollama (OLLAMA_API_KEY) and
// docker / docker_model_runner (DOCKER_MODEL_RUNNER_KEY), keys optional; azure_openai
// (AZURE_OPENAI_RESOURCE, AZURE_OPENAI_DEPLOYMENT and the Azure identity); the five
// bedrock_* families (AWS_REGION, AWS_BEARER_TOKEN_BEDROCK, BEDROCK_MODEL_ID); and the
// Vertex kinds (GOOGLE_CLOUD_PROJECT or GCP_PROJECT, VERTEX_LOCATION or GCP_REGION,
// VERTEX_ENDPOINT_ID for vertex_endpoint, and Google credential discovery), whose default
// model may come from VERTEX_ANTHROPIC_MODEL, VERTEX_MAAS_MODEL or VERTEX_ENDPOINT_MODEL,
// else VERTEX_MODEL_ID. A "_from_env" suffix selects the same preset.
//
// Synchronous; reads the environment and possibly a credential file, sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/deployment.hpp"

namespace verided::pellix::llm::from_env {

enum class DeploymentSource : std::uint8_t { Uri, Selector };
// "uri" or "selector".
std::string_view to_string(DeploymentSource source);

struct EnvDeployment {
  LlmDeployment deployment;
  DeploymentSource source = DeploymentSource::Uri;
};

// Nothing when neither a URI nor a selector is set. On success the INFO event
// "llm_client.from_env.configured" names the preset and the mode.
Result<std::optional<EnvDeployment>, DeploymentEnvError> deployment_from_env();

// The deployment a selector names.
Result<LlmDeployment, DeploymentEnvError> deployment_from_selector(std::string_view name);

// ^[a-z][a-z0-9_]{0,31}$; refused as InvalidPresetName with the name's fingerprint.
Result<void, DeploymentEnvError> check_preset_name(std::string_view name);

// The WARN event of a provider key variable set beside an environment deployment of the
// same wire protocol (its kind string).
void warn_legacy_and_deployment(std::string_view wire_protocol);

}  // namespace verided::pellix::llm::from_env
