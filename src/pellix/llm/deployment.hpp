// LlmDeployment: an immutable description of one place to send model traffic (endpoint,
// wire protocol, credential strategy, model grammar, preset name). Deployments are built
// only by the named presets below, so every endpoint has passed an endpoint check and every
// strategy and grammar is fixed at construction. The environment presets read the
// provider's "<PREFIX>_API_KEY", "_BASE_URL" and "_MODEL" variables once, when built.
//
// A deployment is a plain value; its shared members are immutable, so copies may be used
// from any thread. Constructors run synchronously and hold no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/wire_protocol.hpp"
#include "url/url.hpp"

namespace verided::pellix::llm {

class AuthStrategy;
class ModelGrammar;
struct BedrockAuth;  // pellix/llm/deployment/presets.hpp

// The shape of a deployment's request path, from its preset name alone.
struct RouteFamily {
  enum class Kind : std::uint8_t { Plain, VertexPublisher, VertexOpenAi, Bedrock };
  Kind kind = Kind::Plain;
  std::string_view publisher;  // "anthropic" or "google" for VertexPublisher
  friend bool operator==(const RouteFamily&, const RouteFamily&) = default;
};
RouteFamily route_family_of(std::string_view preset_name);

struct Endpoint {
  url::Url url;
  std::shared_ptr<const std::string> region;  // cloud deployments only
  void with_region(std::string_view text) { region = std::make_shared<const std::string>(text); }
};

// Carried by every deployment with the same values; the client applies its own time-out
// and retry count.
struct DeploymentRetryPolicy {
  std::chrono::milliseconds base_delay{500};
  std::chrono::milliseconds max_delay{60'000};
  std::uint32_t max_retries = 3;
};

struct LlmDeployment {
  Endpoint endpoint;
  std::optional<std::string> default_model;
  std::optional<std::string> api_version;
  DeploymentRetryPolicy retry_policy;
  std::chrono::seconds request_timeout{60};
  std::string_view preset_name;  // static text
  std::shared_ptr<const AuthStrategy> auth;
  std::shared_ptr<const ModelGrammar> grammar;
  // When present, the model must be a member before the grammar is consulted; an empty set
  // accepts nothing.
  std::optional<std::set<std::string>> model_allowlist;
  WireProtocol wire_protocol = WireProtocol::OpenAiChat;

  std::string_view auth_strategy_kind() const;
  std::string_view wire_protocol_kind() const { return to_string(wire_protocol); }
  RouteFamily route_family() const { return route_family_of(preset_name); }

  // ---- Fixed-endpoint presets: the provider's public HTTPS API. They cannot fail.
  static LlmDeployment openai();
  static LlmDeployment openai_with_key(std::string_view key);
  static LlmDeployment anthropic();
  static LlmDeployment anthropic_with_key(std::string_view key);
  static LlmDeployment google();
  static LlmDeployment google_with_key(std::string_view key);
  static LlmDeployment cohere();
  static LlmDeployment mistral();
  static LlmDeployment perplexity();
  static LlmDeployment huggingface();       // embeddings only
  static LlmDeployment huggingface_chat();  // chat through the router, OpenAI wire
  static LlmDeployment groq();
  static LlmDeployment groq_with_key(std::string_view key);
  static LlmDeployment together();
  static LlmDeployment together_with_key(std::string_view key);
  static LlmDeployment fireworks();
  static LlmDeployment fireworks_with_key(std::string_view key);
  static LlmDeployment openrouter();
  static LlmDeployment openrouter_with_key(std::string_view key);
  static LlmDeployment deepseek();
  static LlmDeployment deepseek_with_key(std::string_view key);
  // Local servers on the loopback host name.
  static LlmDeployment ollama_default();
  static LlmDeployment docker_model_runner();

  // ---- URL-argument presets: the caller's URL must pass the named check.
  // Loopback check: the loopback host name, 127.0.0.1 or ::1 only.
  static Result<LlmDeployment, EndpointError> ollama(std::string_view base_url);
  static Result<LlmDeployment, EndpointError> docker_model_runner_with_url(std::string_view base_url);
  // Public check: no loopback, private, link-local or metadata target.
  static Result<LlmDeployment, EndpointError> openai_compatible(std::string_view base_url,
                                                                    std::string_view api_key);
  static Result<LlmDeployment, EndpointError> anthropic_compatible(std::string_view base_url,
                                                                       std::string_view api_key);

  // ---- Environment presets. A base-URL variable the public check refuses is an error
  // (BaseUrlRejected naming the variable): the key never goes to the canonical endpoint in
  // its place. An unset or empty key gives no credential, with a WARN event.
  using EnvPreset = Result<LlmDeployment, DeploymentEnvError>;
  static EnvPreset openai_from_env();
  static EnvPreset anthropic_from_env();
  static EnvPreset google_from_env();  // GOOGLE_API_KEY, else GEMINI_API_KEY
  static EnvPreset cohere_from_env();
  static EnvPreset mistral_from_env();
  static EnvPreset huggingface_from_env();
  static EnvPreset perplexity_from_env();
  static EnvPreset deepseek_from_env();
  static EnvPreset groq_from_env();
  static EnvPreset together_from_env();
  static EnvPreset fireworks_from_env();
  static EnvPreset openrouter_from_env();
  // The OpenAI-wire environment presets, from their preset name, canonical URL and prefix.
  static EnvPreset openai_compatible_from_env(std::string_view preset_name, std::string_view canonical_url,
                                              std::string_view prefix);

  // ---- Cloud presets (bodies in deployment/presets.cpp). Each checks the identifiers it
  // splices into its URL, builds the base URL on the platform's host, passes it through the
  // public endpoint check, and emits one INFO construction event; nothing is sent and no
  // credential is judged. A failure is returned before any event; the credential handed
  // in is released with it.
  //
  // Azure OpenAI: resource, then deployment id checked (azure.hpp); base URL
  // https://{resource}.<azure openai domain>/openai/deployments/{deployment}/, API
  // version "2024-10-21". REQUIRES: `auth` is an "azure_entra" strategy.
  static Result<LlmDeployment, PresetError> azure_openai(std::string_view resource, std::string_view deployment,
                                                         std::shared_ptr<const AuthStrategy> auth);
  // Bedrock: the region must be one Bedrock serves; base URL the region's runtime host.
  // REQUIRES: `preset_name` is static text (one of the five bedrock_* names).
  static Result<LlmDeployment, PresetError> bedrock(std::string_view preset_name, WireProtocol wire,
                                                    std::shared_ptr<const ModelGrammar> grammar,
                                                    std::string_view region, core::SecretText bearer_token);
  static Result<LlmDeployment, PresetError> bedrock_sigv4(std::string_view preset_name, WireProtocol wire,
                                                          std::shared_ptr<const ModelGrammar> grammar,
                                                          std::string_view region, BedrockAuth auth);
  // The bearer-token families: Claude (anthropic_messages), Llama and Titan (openai_chat),
  // Mistral (mistral_chat), Cohere (cohere_generate).
  static Result<LlmDeployment, PresetError> bedrock_claude(std::string_view region, core::SecretText bearer_token);
  static Result<LlmDeployment, PresetError> bedrock_llama_bearer(std::string_view region,
                                                                 core::SecretText bearer_token);
  static Result<LlmDeployment, PresetError> bedrock_titan_bearer(std::string_view region,
                                                                 core::SecretText bearer_token);
  static Result<LlmDeployment, PresetError> bedrock_mistral(std::string_view region, core::SecretText bearer_token);
  static Result<LlmDeployment, PresetError> bedrock_cohere(std::string_view region, core::SecretText bearer_token);
  // Vertex AI: project, then location (then endpoint id) checked (vertex.hpp); base URL
  // https://{host}/v1/projects/{project}/locations/{location} followed by the kind's path;
  // the endpoint's region is the location's concrete region.
  static Result<LlmDeployment, PresetError> vertex_claude(std::string_view project, std::string_view location,
                                                          std::shared_ptr<const AuthStrategy> auth);
  static Result<LlmDeployment, PresetError> vertex_gemini(std::string_view project, std::string_view location,
                                                          std::shared_ptr<const AuthStrategy> auth);
  // The partner models' OpenAI-compatible service, under "vertex_maas", "vertex_llama" or
  // "vertex_mistral"; any other name is taken as "vertex_maas".
  static Result<LlmDeployment, PresetError> vertex_maas(std::string_view preset_name, std::string_view project,
                                                        std::string_view location,
                                                        std::shared_ptr<const AuthStrategy> auth);
  static Result<LlmDeployment, PresetError> vertex_endpoint(std::string_view project, std::string_view location,
                                                            std::string_view endpoint_id,
                                                            std::shared_ptr<const AuthStrategy> auth);

  // The loopback endpoint check (url_guard::loopback_endpoint_url).
  static Result<url::Url, EndpointError> check_endpoint_url(std::string_view url);
};

namespace from_env {

// A variable's value only when it is set, valid UTF-8 and not empty; never trimmed.
std::optional<std::string> read_nonempty_env(std::string_view name);
// The value of PREFIX_API_KEY when set, valid UTF-8 and not empty.
std::optional<std::string> read_api_key(std::string_view prefix);
// A Bearer API-key strategy holding PREFIX_API_KEY; when that is unset, the WARN event of
// warn_api_key_unset and the "static_none" strategy, never a key strategy with no key.
std::shared_ptr<const AuthStrategy> api_key_credential(std::string_view prefix);
void warn_api_key_unset(std::string_view prefix);
// PREFIX_BASE_URL when set, non-empty and accepted by the public check; the canonical URL
// when it is unset or empty; a refused or unparseable value is BaseUrlRejected, never
// replaced by the canonical URL.
Result<url::Url, DeploymentEnvError> resolve_base_url(std::string_view prefix, std::string_view canonical_url);
// The deployment with PREFIX_BASE_URL as its endpoint when that is set and non-empty; the
// deployment unchanged when it is not; BaseUrlRejected when the public check refuses it.
Result<LlmDeployment, DeploymentEnvError> apply_base_url_override(LlmDeployment deployment, std::string_view prefix);
// PREFIX_MODEL, when set, valid UTF-8 and non-empty, becomes the default model.
LlmDeployment apply_model_override(LlmDeployment deployment, std::string_view prefix);

}  // namespace from_env

// The model of a configuration that names an optional explicit model and an environment
// variable: a non-empty explicit model wins, else the variable's value when it is set and
// valid UTF-8 (even empty), else "model not configured: set {} in .env or provide
// config.model".
Result<std::string, std::string> resolve_configured_model(const std::optional<std::string>& model,
                                                          std::string_view env_var);

}  // namespace verided::pellix::llm
