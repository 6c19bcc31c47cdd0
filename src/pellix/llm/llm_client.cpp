/*
 * Builds and configures the LLM client and answers which key, base URL and HTTP client belong to a
 * provider. A deployment for a known hosted preset is turned by provider_binding into a provider,
 * base URL and key, which from_deployment stores in the same maps that with_api_key and
 * with_base_url fill. The with_ methods consume the client and return it, so they are chained on a
 * temporary or a moved client. Two governed HTTP clients exist side by side, one ordinary and one
 * for loopback, and their opt-out flags are changed together.
 */
#include "pellix/llm/llm_client.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/provider_facts.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;

constexpr std::string_view kClientTarget = "verided_pellix::llm::client";

struct PresetProvider {
  std::string_view preset;
  LlmProvider provider;
};

// The size is written out and must follow the list. Too small does not compile; too large leaves
// entries with an empty preset name, which hosted_provider would match for an empty name. Several
// services share the OpenAI provider, and "huggingface_chat" maps there while "huggingface" has
// its own.
constexpr std::array<PresetProvider, 31> kHostedPresets = {{
    {"openai", LlmProvider::OpenAI},
    {"openai_from_env", LlmProvider::OpenAI},
    {"groq", LlmProvider::OpenAI},
    {"groq_from_env", LlmProvider::OpenAI},
    {"together", LlmProvider::OpenAI},
    {"together_from_env", LlmProvider::OpenAI},
    {"fireworks", LlmProvider::OpenAI},
    {"fireworks_from_env", LlmProvider::OpenAI},
    {"openrouter", LlmProvider::OpenAI},
    {"openrouter_from_env", LlmProvider::OpenAI},
    {"llama_cpp", LlmProvider::OpenAI},
    {"lm_studio", LlmProvider::OpenAI},
    {"openai_compatible", LlmProvider::OpenAI},
    {"huggingface_chat", LlmProvider::OpenAI},
    {"anthropic", LlmProvider::Anthropic},
    {"anthropic_from_env", LlmProvider::Anthropic},
    {"anthropic_compatible", LlmProvider::Anthropic},
    {"google", LlmProvider::Google},
    {"google_from_env", LlmProvider::Google},
    {"mistral", LlmProvider::Mistral},
    {"mistral_from_env", LlmProvider::Mistral},
    {"cohere", LlmProvider::Cohere},
    {"cohere_from_env", LlmProvider::Cohere},
    {"ollama", LlmProvider::Ollama},
    {"huggingface", LlmProvider::HuggingFace},
    {"huggingface_from_env", LlmProvider::HuggingFace},
    {"perplexity", LlmProvider::Perplexity},
    {"perplexity_from_env", LlmProvider::Perplexity},
    {"docker_model_runner", LlmProvider::Docker},
    {"deepseek", LlmProvider::DeepSeek},
    {"deepseek_from_env", LlmProvider::DeepSeek},
}};

// Matches the whole name, case included. With no entry for the preset, provider_binding yields no
// binding.
std::optional<LlmProvider> hosted_provider(std::string_view preset) {
  for (const auto& entry : kHostedPresets) {
    if (entry.preset == preset) return entry.provider;
  }
  return std::nullopt;
}

std::string binding_base_url(const LlmDeployment& deployment, LlmProvider provider) {
  std::string url = deployment.endpoint.url.href();
  while (!url.empty() && url.back() == '/') url.pop_back();
  // The Anthropic road composes "{base}/messages", so its base carries the version path.
  if (provider == LlmProvider::Anthropic && !url.ends_with("/v1")) url += "/v1";
  return url;
}

std::shared_ptr<http::HttpClient> build_http(http::HttpClientConfig config, std::size_t max_idle,
                                             std::optional<std::chrono::nanoseconds> idle_timeout) {
  // Sets the limits that both clients share on top of the guarded configuration. The idle time-out
  // is changed only when one is given, and the cast drops fractions: 1,500,000 ns becomes 1 ms.
  config.max_idle_per_host = max_idle;
  config.max_response_body = kMaxReplyBody;
  if (idle_timeout) config.idle_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*idle_timeout);
  return std::make_shared<http::HttpClient>(netguard::client_or_default(std::move(config)));
}

// The local-server roads must reach loopback, which the ordinary client refuses; this one
// follows no redirect, so a local server cannot bounce a request (and its key) elsewhere.
http::HttpClientConfig loopback_config() {
  http::HttpClientConfig config = netguard::guarded_client_builder_loopback();
  config.follow_redirects = false;
  return config;
}

}  // namespace

std::optional<ProviderBinding> provider_binding(const LlmDeployment& deployment) {
  // Deployments of another route family get no binding, whatever their preset is called.
  if (deployment.route_family().kind != RouteFamily::Kind::Plain) return std::nullopt;
  const std::optional<LlmProvider> provider = hosted_provider(deployment.preset_name);
  if (!provider) return std::nullopt;
  ProviderBinding binding;
  binding.provider = *provider;
  binding.base_url = binding_base_url(deployment, *provider);
  if (deployment.auth) {
    // A deployment without auth, or whose auth has no plain API key, still yields a binding;
    // api_key then stays empty and from_deployment stores no key.
    if (std::optional<std::string> key = deployment.auth->api_key()) binding.api_key.emplace(std::move(*key));
  }
  return binding;
}

std::string_view default_base_url(LlmProvider provider) { return provider_facts(provider).base_url; }

// Both clients are built at once with the default pool size and no idle override. Their opt-out
// starts unset, so the governance posture decides until with_ungoverned is called.
LlmClient::LlmClient()
    : http_(build_http(netguard::guarded_client_builder(), kDefaultPoolMaxIdlePerHost, std::nullopt)),
      loopback_http_(build_http(loopback_config(), kDefaultPoolMaxIdlePerHost, std::nullopt)) {}

LlmClient LlmClient::with_mock(std::shared_ptr<MockLlmProvider> mock) {
  LlmClient client;
  client.mock_ = std::move(mock);
  // Retries and their delay are zeroed so that a failure scripted in a mock is not repeated or
  // waited on.
  client.max_retries_ = 0;
  client.retry_base_delay_ = std::chrono::nanoseconds::zero();
  return client;
}

LlmClient LlmClient::from_deployment(LlmDeployment deployment) {
  LlmClient client;
  // The binding has to be computed before the deployment is moved away at the end. Without a
  // binding the deployment is still registered, but no provider, URL or key is set from it.
  if (std::optional<ProviderBinding> binding = provider_binding(deployment)) {
    client.provider_override_ = binding->provider;
    client.base_urls_[binding->provider] = std::move(binding->base_url);
    if (binding->api_key) client.api_keys_[binding->provider] = std::move(*binding->api_key);
  }
  return std::move(client).with_deployment(std::move(deployment));
}

LlmClient LlmClient::with_max_retries(std::uint32_t retries) && {
  // The ceiling bounds the cost of one call, since retries come on top of the first request. A
  // larger value is lowered with a warning rather than refused.
  if (retries > kMaxRetriesCeiling) {
    diag::emit(diag::Level::Warn, kClientTarget,
               "requested max_retries exceeds the ceiling and was clamped; a single governance-metered LLM call "
               "emits at most ceiling+1 provider requests",
               {{"requested", fmt::to_string(retries)}, {"ceiling", fmt::to_string(kMaxRetriesCeiling)}});
    retries = kMaxRetriesCeiling;
  }
  max_retries_ = retries;
  return std::move(*this);
}

LlmClient LlmClient::with_ungoverned(bool ungoverned) && {
  // Both wrappers must agree: api_key_for asks http_ alone, even for a provider whose requests go
  // through the loopback client.
  http_.set_ungoverned(ungoverned);
  loopback_http_.set_ungoverned(ungoverned);
  return std::move(*this);
}

LlmClient LlmClient::with_timeout(std::chrono::nanoseconds timeout) && {
  timeout_ = timeout;
  return std::move(*this);
}

LlmClient LlmClient::with_retry_base_delay(std::chrono::nanoseconds delay) && {
  retry_base_delay_ = delay;
  return std::move(*this);
}

LlmClient LlmClient::with_pool_idle_timeout(std::chrono::nanoseconds idle) && {
  pool_idle_timeout_ = idle;
  return std::move(*this);
}

LlmClient LlmClient::with_api_key(LlmProvider provider, std::string_view key) && {
  api_keys_[provider] = core::SecretText(key);
  return std::move(*this);
}

LlmClient LlmClient::with_base_url(LlmProvider provider, std::string url) && {
  // Kept as given, without the trimming and "/v1" handling that binding_base_url applies to a
  // deployment's URL. A later call for the same provider replaces the earlier value, one from
  // from_deployment included.
  base_urls_[provider] = std::move(url);
  return std::move(*this);
}

LlmClient LlmClient::with_provider_override(LlmProvider provider) && {
  provider_override_ = provider;
  return std::move(*this);
}

LlmClient LlmClient::with_azure_form(bool azure_form) && {
  azure_form_ = azure_form;
  return std::move(*this);
}

LlmClient LlmClient::with_stream_include_usage(bool include_usage) && {
  stream_include_usage_ = include_usage;
  return std::move(*this);
}

// The preset name is the key. A second deployment with the same name replaces the first in its
// place, so registering a, b and then a new a leaves the order a, b.
LlmClient LlmClient::with_deployment(LlmDeployment deployment) && {
  for (LlmDeployment& existing : deployments_) {
    if (existing.preset_name == deployment.preset_name) {
      existing = std::move(deployment);
      return std::move(*this);
    }
  }
  deployments_.push_back(std::move(deployment));
  return std::move(*this);
}

// Builds fresh clients from the pool settings held at this moment, so those settings must be made
// before this call. The new wrappers start with no opt-out, which is why with_ungoverned comes
// last; set earlier, it would be lost with the old wrappers.
LlmClient LlmClient::exempt_after_surface_check() && {
  http_ = GovernedHttpClient(build_http(netguard::guarded_client_builder(), pool_max_idle_per_host_, pool_idle_timeout_));
  loopback_http_ = GovernedHttpClient(build_http(loopback_config(), pool_max_idle_per_host_, pool_idle_timeout_));
  return std::move(*this).with_ungoverned(true);
}

Result<std::string_view, LlmClientError> LlmClient::api_key_for(LlmProvider provider) const {
  // The gate is tested before the key lookup, so a refused caller gets the governance refusal and
  // does not learn whether a key is configured.
  if (std::optional<std::string> refusal = http_.check_egress()) {
    return std::unexpected(LlmClientError::ungoverned_egress(std::move(*refusal)));
  }
  const auto found = api_keys_.find(provider);
  if (found == api_keys_.end()) {
    // A local server without a configured key is reached without a credential.
    if (is_local_server(provider)) return std::string_view();
    return std::unexpected(LlmClientError::missing_api_key(std::string(to_string(provider))));
  }
  // The view refers to the key held in this client, so it must not be used after the key is
  // replaced or the client is gone.
  return found->second.view();
}

std::string LlmClient::base_url_for(LlmProvider provider) const {
  if (const auto found = base_urls_.find(provider); found != base_urls_.end()) return found->second;
  return std::string(default_base_url(provider));
}

const GovernedHttpClient& LlmClient::http_for(LlmProvider provider, std::string_view base_url) const {
  // Both conditions are needed: a local-server provider whose URL does not meet the endpoint test
  // goes through the ordinary client, and a hosted provider does so whatever its URL.
  if (is_local_server(provider) && LlmDeployment::check_endpoint_url(base_url)) return loopback_http_;
  return http_;
}

std::vector<LlmProvider> LlmClient::configured_providers() const {
  std::vector<LlmProvider> providers;
  for (std::size_t i = 0; i < kProviderCount; ++i) {
    // Relies on the enumerators running from 0 to kProviderCount - 1 without gaps; the result
    // follows that order.
    const auto provider = static_cast<LlmProvider>(i);
    // A local server can work without a key, so a base URL or the provider override is what shows
    // that it was meant to be used. A hosted provider with a URL but no key is left out.
    const bool named = base_urls_.contains(provider) || provider_override_ == provider;
    if (api_keys_.contains(provider) || (is_local_server(provider) && named)) providers.push_back(provider);
  }
  return providers;
}

// Unlike configured_providers, this looks at stored keys alone, so a local server reached without
// a key is absent.
std::vector<LlmProvider> LlmClient::providers_with_keys() const {
  std::vector<LlmProvider> providers;
  for (const auto& [provider, key] : api_keys_) providers.push_back(provider);
  return providers;
}

}  // namespace verided::pellix::llm
