// LlmClient: the one object through which the agent framework reaches model providers and
// deployments. It holds the configured deployments, the per-provider API keys and base-URL
// overrides, retry and time-out settings, the shared HTTP client behind the governance gate,
// and optionally a mock provider that answers every chat call without traffic.
//
// A client is configured by value (each `with_` step takes the record and returns it), then
// shared read-only by every call: no lock is needed after that. Only the mock provider it
// points to keeps changing, under its own locks. Keys are held in wiped storage and never
// appear in errors, events or representations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/governed_http_client.hpp"
#include "pellix/llm/mock_provider.hpp"

namespace verided::testing {
struct LlmClientSeam;
}  // namespace verided::testing

namespace verided::pellix::llm {

inline constexpr std::uint32_t kMaxRetriesCeiling = 10;
inline constexpr std::size_t kDefaultPoolMaxIdlePerHost = 32;
// No reply of a provider is allowed to grow past this: buffered bodies fail as an HTTP
// error, streams as a decoding error.
inline constexpr std::size_t kMaxReplyBody = 64 * 1024 * 1024;

// What a hosted-provider deployment tells the client about itself: where its provider's
// API lives, which provider it is, and the key its strategy holds.
struct ProviderBinding {
  std::string base_url;
  LlmProvider provider = LlmProvider::OpenAI;
  std::optional<core::SecretText> api_key;
};

// The binding of a deployment of a hosted preset on the plain route; nothing for the cloud
// presets, the Azure ones and unknown names.
std::optional<ProviderBinding> provider_binding(const LlmDeployment& deployment);

// The provider's own endpoint, used when the client has no override for it.
std::string_view default_base_url(LlmProvider provider);

class LlmClient {
 public:
  // Every setting at its default: three retries from a 1 s base, a 60 s time-out, no
  // deployments, keys, overrides or mock.
  LlmClient();

  // Answers chat calls from `mock`; no retries and no back-off.
  static LlmClient with_mock(std::shared_ptr<MockLlmProvider> mock);
  // A client for one deployment: a hosted preset's provider becomes the override, with its
  // base URL and key; any other deployment is only registered.
  static LlmClient from_deployment(LlmDeployment deployment);
  // A client from the environment alone (client_from_env.cpp): the deployment the
  // environment names (deployment/from_env.hpp) first; then the provider key variables
  // OPENAI_API_KEY, ANTHROPIC_API_KEY, GOOGLE_API_KEY (else GEMINI_API_KEY),
  // MISTRAL_API_KEY, COHERE_API_KEY, OLLAMA_API_KEY, HUGGINGFACE_API_KEY,
  // PERPLEXITY_API_KEY, DEEPSEEK_API_KEY, DOCKER_MODEL_RUNNER_KEY, each stored as its
  // provider's key and, without an environment deployment, registering that provider's
  // preset (beside one, a key of the same wire protocol is warned about as a migration);
  // then, without an environment deployment, AWS_BEARER_TOKEN_BEDROCK with AWS_REGION and
  // BEDROCK_MODEL_ID as a "bedrock_claude" deployment. A selector's hosted preset also
  // becomes the provider override with its base URL and key. Fails when nothing at all is
  // configured; no partial client is returned. Reads the environment once.
  static Result<LlmClient, LlmClientError> from_env();

  // ---- Configuration steps, before the client is shared.
  // Above the ceiling of 10 the count is clamped, with a warning.
  LlmClient with_max_retries(std::uint32_t retries) &&;
  LlmClient with_ungoverned(bool ungoverned) &&;
  LlmClient with_timeout(std::chrono::nanoseconds timeout) &&;
  LlmClient with_retry_base_delay(std::chrono::nanoseconds delay) &&;
  LlmClient with_pool_idle_timeout(std::chrono::nanoseconds idle) &&;
  LlmClient with_api_key(LlmProvider provider, std::string_view key) &&;
  LlmClient with_base_url(LlmProvider provider, std::string url) &&;
  LlmClient with_provider_override(LlmProvider provider) &&;
  // The Azure form: OpenAI-style requests carry their key in an "api-key" header instead
  // of a bearer token. Off for a new client.
  LlmClient with_azure_form(bool azure_form) &&;
  // Whether streamed OpenAI-style requests ask for a final usage chunk. On for a new client.
  LlmClient with_stream_include_usage(bool include_usage) &&;
  // Replaces the deployment with the same preset name in place, else appends it.
  LlmClient with_deployment(LlmDeployment deployment) &&;
  // For surfaces that enforced the governance posture themselves: a fresh HTTP client
  // without a total time-out, and the per-request gate opted out.
  LlmClient exempt_after_surface_check() &&;

  // ---- What the request path reads.
  // The gate first (its refusal as UngovernedEgress), then the provider's key; a local
  // server without one gets the empty key, which means "send no credential".
  Result<std::string_view, LlmClientError> api_key_for(LlmProvider provider) const;
  // The override when present (an empty one included), else the provider's default.
  std::string base_url_for(LlmProvider provider) const;

  const std::vector<LlmDeployment>& deployments() const { return deployments_; }
  std::chrono::nanoseconds retry_base_delay() const { return retry_base_delay_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  std::optional<std::chrono::nanoseconds> pool_idle_timeout() const { return pool_idle_timeout_; }
  std::size_t pool_max_idle_per_host() const { return pool_max_idle_per_host_; }
  std::uint32_t max_retries() const { return max_retries_; }
  std::optional<LlmProvider> provider_override() const { return provider_override_; }
  bool azure_form() const { return azure_form_; }
  bool stream_include_usage() const { return stream_include_usage_; }
  const std::shared_ptr<MockLlmProvider>& mock() const { return mock_; }
  bool has_api_key(LlmProvider provider) const { return api_keys_.contains(provider); }
  // The providers that hold a key, in enumeration order.
  std::vector<LlmProvider> providers_with_keys() const;
  // The providers the client is configured for, in enumeration order: those that hold a
  // key, and the local servers (which need none) that a deployment or an override names.
  std::vector<LlmProvider> configured_providers() const;
  const GovernedHttpClient& http() const { return http_; }
  // The client for the local-server roads (Ollama, Docker Model Runner on loopback); every
  // other road uses `http()`, which refuses loopback and private destinations.
  const GovernedHttpClient& loopback_http() const { return loopback_http_; }
  // The client a request of this provider to this base URL goes through: the loopback one
  // only for the local servers' providers with a base URL that passes the loopback check.
  const GovernedHttpClient& http_for(LlmProvider provider, std::string_view base_url) const;

 private:
  // C++ tests hand the client the HTTP clients that reach their local fakes; nothing else
  // can replace them.
  friend struct testing::LlmClientSeam;

  std::vector<LlmDeployment> deployments_;
  std::chrono::nanoseconds retry_base_delay_ = std::chrono::seconds(1);
  std::chrono::nanoseconds timeout_ = std::chrono::seconds(60);
  std::optional<std::chrono::nanoseconds> pool_idle_timeout_;
  GovernedHttpClient http_;
  GovernedHttpClient loopback_http_;
  std::map<LlmProvider, core::SecretText> api_keys_;
  std::map<LlmProvider, std::string> base_urls_;
  std::size_t pool_max_idle_per_host_ = kDefaultPoolMaxIdlePerHost;
  std::shared_ptr<MockLlmProvider> mock_;
  std::uint32_t max_retries_ = 3;
  std::optional<LlmProvider> provider_override_;
  bool azure_form_ = false;
  bool stream_include_usage_ = true;
};

}  // namespace verided::pellix::llm
