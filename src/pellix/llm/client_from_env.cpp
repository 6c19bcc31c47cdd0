#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/secret_text.hpp"
#include "core/utf8.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/deployment/from_env.hpp"
#include "pellix/llm/deployment/model_grammar.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::llm {

namespace {

constexpr std::chrono::seconds kFromEnvTotalTimeout{60};


// A provider key variable, the preset it registers when no environment deployment exists,
// and the wire protocol a migration warning compares.
struct KeyVariable {
  std::string_view variable;
  LlmProvider provider;
  WireProtocol wire;
  LlmDeployment (*preset)(std::string_view key);
  std::string_view base_url_prefix = {};  // PREFIX_BASE_URL moves a hosted preset's endpoint
};

LlmDeployment with_bearer(LlmDeployment d, std::string_view key) {
  d.auth = api_key_auth(ApiKeyKind::Bearer, key);
  return d;
}

const std::array<KeyVariable, 10> kKeyVariables = {{
    {"OPENAI_API_KEY", LlmProvider::OpenAI, WireProtocol::OpenAiChat, LlmDeployment::openai_with_key, "OPENAI"},
    {"ANTHROPIC_API_KEY", LlmProvider::Anthropic, WireProtocol::AnthropicMessages, LlmDeployment::anthropic_with_key,
     "ANTHROPIC"},
    {"GOOGLE_API_KEY", LlmProvider::Google, WireProtocol::GoogleGenerateContent, LlmDeployment::google_with_key,
     "GOOGLE"},
    {"MISTRAL_API_KEY", LlmProvider::Mistral, WireProtocol::MistralChat,
     [](std::string_view key) { return with_bearer(LlmDeployment::mistral(), key); }, "MISTRAL"},
    {"COHERE_API_KEY", LlmProvider::Cohere, WireProtocol::CohereGenerate,
     [](std::string_view key) { return with_bearer(LlmDeployment::cohere(), key); }, "COHERE"},
    // The local servers' deployments take no key: it stays in the client's key table.
    {"OLLAMA_API_KEY", LlmProvider::Ollama, WireProtocol::OllamaNative,
     [](std::string_view) { return LlmDeployment::ollama_default(); }},
    {"HUGGINGFACE_API_KEY", LlmProvider::HuggingFace, WireProtocol::HuggingFaceInference,
     [](std::string_view key) { return with_bearer(LlmDeployment::huggingface(), key); }, "HUGGINGFACE"},
    {"PERPLEXITY_API_KEY", LlmProvider::Perplexity, WireProtocol::OpenAiChat,
     [](std::string_view key) { return with_bearer(LlmDeployment::perplexity(), key); }, "PERPLEXITY"},
    {"DEEPSEEK_API_KEY", LlmProvider::DeepSeek, WireProtocol::OpenAiChat,
     [](std::string_view key) { return with_bearer(LlmDeployment::deepseek(), key); }, "DEEPSEEK"},
    {"DOCKER_MODEL_RUNNER_KEY", LlmProvider::Docker, WireProtocol::OpenAiChat,
     [](std::string_view) { return LlmDeployment::docker_model_runner(); }},
}};

// GOOGLE_API_KEY when it is set and valid UTF-8 (set but empty ends the lookup with no
// key); otherwise GEMINI_API_KEY.
std::optional<std::string> google_key() {
  const char* google = std::getenv("GOOGLE_API_KEY");
  if (google != nullptr && core::utf8::is_valid(google)) {
    if (*google == '\0') return std::nullopt;
    return std::string(google);
  }
  return from_env::read_nonempty_env("GEMINI_API_KEY");
}

std::optional<core::SecretText> read_key(const KeyVariable& entry) {
  std::optional<std::string> value =
      entry.provider == LlmProvider::Google ? google_key() : from_env::read_nonempty_env(entry.variable);
  if (!value) return std::nullopt;
  return core::SecretText(std::move(*value));
}

// The entry's preset, at PREFIX_BASE_URL when that is set (with the provider's base URL
// the request path uses there); a refused value fails the whole set-up.
Result<std::pair<LlmDeployment, std::optional<std::string>>, DeploymentEnvError> preset_at_env_base_url(
    const KeyVariable& entry, std::string_view key) {
  LlmDeployment preset = entry.preset(key);
  if (entry.base_url_prefix.empty() ||
      !from_env::read_nonempty_env(std::string(entry.base_url_prefix) + "_BASE_URL")) {
    return std::pair{std::move(preset), std::optional<std::string>()};
  }
  auto moved = from_env::apply_base_url_override(std::move(preset), entry.base_url_prefix);
  if (!moved) return std::unexpected(std::move(moved.error()));
  std::optional<std::string> base;
  if (std::optional<ProviderBinding> binding = provider_binding(*moved)) base = std::move(binding->base_url);
  return std::pair{std::move(*moved), std::move(base)};
}

std::shared_ptr<http::HttpClient> from_env_http() {
  http::HttpClientConfig config = netguard::guarded_client_builder();
  config.max_idle_per_host = kDefaultPoolMaxIdlePerHost;
  config.max_response_body = kMaxReplyBody;
  config.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kFromEnvTotalTimeout);
  return std::make_shared<http::HttpClient>(netguard::client_or_default(std::move(config)));
}

}  // namespace

Result<LlmClient, LlmClientError> LlmClient::from_env() {
  auto configured = from_env::deployment_from_env();
  if (!configured) return std::unexpected(LlmClientError::from_env(std::move(configured.error())));

  LlmClient client;
  std::optional<WireProtocol> configured_wire;
  std::optional<ProviderBinding> binding;
  if (std::optional<from_env::EnvDeployment>& env = *configured) {
    configured_wire = env->deployment.wire_protocol;
    if (env->source == from_env::DeploymentSource::Selector) binding = provider_binding(env->deployment);
    client.deployments_.push_back(std::move(env->deployment));
  }

  for (const KeyVariable& entry : kKeyVariables) {
    std::optional<core::SecretText> key = read_key(entry);
    if (!key) continue;
    if (!configured_wire) {
      auto preset = preset_at_env_base_url(entry, key->view());
      if (!preset) return std::unexpected(LlmClientError::from_env(std::move(preset.error())));
      if (preset->second) client.base_urls_[entry.provider] = std::move(*preset->second);
      client = std::move(client).with_deployment(std::move(preset->first));
    } else if (*configured_wire == entry.wire) {
      from_env::warn_legacy_and_deployment(to_string(entry.wire));
    }
    client.api_keys_[entry.provider] = std::move(*key);
  }

  if (!configured_wire) {
    if (std::optional<std::string> token = from_env::read_nonempty_env("AWS_BEARER_TOKEN_BEDROCK")) {
      core::SecretText held(std::move(*token));
      std::optional<std::string> region = from_env::read_nonempty_env("AWS_REGION");
      if (!region) return std::unexpected(LlmClientError::auth(CredentialError::region_required("aws_bearer_token")));
      std::optional<std::string> model = from_env::read_nonempty_env("BEDROCK_MODEL_ID");
      if (!model) return std::unexpected(LlmClientError::preset_missing_model("bedrock_claude"));
      auto bedrock = LlmDeployment::bedrock("bedrock_claude", WireProtocol::AnthropicMessages,
                                            grammar::bedrock_claude(), *region, std::move(held));
      if (!bedrock) return std::unexpected(LlmClientError::bedrock_preset(std::move(bedrock.error())));
      bedrock->default_model = std::move(*model);
      client = std::move(client).with_deployment(std::move(*bedrock));
    }
  }

  if (binding) {
    client.base_urls_[binding->provider] = std::move(binding->base_url);
    if (binding->api_key) client.api_keys_[binding->provider] = std::move(*binding->api_key);
    client.provider_override_ = binding->provider;
  }

  if (client.deployments_.empty() && client.api_keys_.empty()) {
    return std::unexpected(LlmClientError::no_keys_configured());
  }
  client.http_ = GovernedHttpClient(from_env_http());
  return client;
}

}  // namespace verided::pellix::llm
