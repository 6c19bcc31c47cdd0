/*
 * Builds the clients a distiller works with, either mocks or a live one. The live path runs as a
 * chain of checks that stops at the first refusal and returns its text. Posture is checked first,
 * then a client is made from the given key or the environment, then the base URL is judged and
 * applied. The exemption from the per-request gate comes last, once every check has passed.
 */
#include "pellix/llm/distiller_clients.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "pellix/llm/governed_http_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "netguard/url_guard.hpp"

namespace verided::pellix::llm {

LlmClient distill_mock_client(std::vector<std::string> responses) {
  auto mock = std::make_shared<MockLlmProvider>();
  // A fresh mock holds no lock another thread could have poisoned.
  for (std::string& response : responses) static_cast<void>(mock->add_response(std::move(response)));
  return LlmClient::with_mock(std::move(mock));
}

LlmClient distill_default_mock_client() { return LlmClient::with_mock(std::make_shared<MockLlmProvider>()); }

Result<LlmClient, std::string> build_live_distill_client(std::optional<bool> ungoverned,
                                                         std::optional<std::string_view> api_key,
                                                         LlmProvider provider,
                                                         std::optional<std::string_view> base_url) {
  // A value here is the refusal text; an empty optional lets the build go on. It runs before any
  // key is used or the environment is read.
  if (std::optional<std::string> refusal = distiller_egress_check(ungoverned)) return unexpected(std::move(*refusal));
  std::optional<LlmClient> client;
  // Presence decides, not content: an empty string still counts as an explicit key and keeps the
  // environment out of it.
  if (api_key) {
    LlmDeployment (*const preset)(std::string_view key) = provider_facts(provider).keyed_preset;
    // A null entry in the provider facts means the provider has no preset that can be made from a
    // bare key.
    if (preset == nullptr) {
      return unexpected(fmt::format(
          "explicit api_key injection is supported for openai/anthropic/google (got {}); for other providers set "
          "the provider env key (e.g. MISTRAL_API_KEY / VERIDED_LLM_PROVIDER) and omit api_key",
          to_string(provider)));
    }
    // The key goes in twice, once as the provider's key and once inside the preset's deployment
    // record.
    client = LlmClient().with_api_key(provider, *api_key).with_deployment(preset(*api_key));
  } else {
    auto from_env = LlmClient::from_env();
    if (!from_env) {
      return unexpected(fmt::format(
          "no LLM credentials configured for the live distill path: {}. Set OPENAI_API_KEY / VERIDED_LLM_PROVIDER "
          "(or pass api_key=/base_url=/provider=), or supply distill_responses=[...] for a deterministic (mock) engine",
          from_env.error().to_string()));
    }
    client = std::move(*from_env);
  }
  if (base_url) {
    // The distiller's traffic carries the provider key: its base URL is judged like one a
    // request names, so it cannot point the key at a private or metadata address.
    if (std::optional<std::string> refusal = netguard::url_guard::check_endpoint(*base_url)) {
      return unexpected(LlmClientError::ssrf_blocked(std::move(*refusal)).to_string());
    }
    // The URL is attached to the `provider` argument, also when the client came from the
    // environment, which was read without consulting that argument.
    client = std::move(*client).with_base_url(provider, std::string(*base_url));
  }
  return std::move(*client).exempt_after_surface_check();
}

}  // namespace verided::pellix::llm
