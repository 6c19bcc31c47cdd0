// The client record: defaults of each constructor, the configuration steps and the two
// accessors the request path reads.
#include "pellix/llm/llm_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/posture_guard.hpp"
#include "observability/diag.hpp"

namespace {

using namespace verided::pellix::llm;
using namespace std::chrono_literals;
namespace diag = verided::observability;

using verided::testing::PostureGuard;

TEST(LlmClient, ConstructorDefaults) {
  const LlmClient client;
  EXPECT_EQ(client.max_retries(), 3u);
  EXPECT_EQ(client.timeout(), 60s);
  EXPECT_EQ(client.retry_base_delay(), 1s);
  EXPECT_EQ(client.pool_idle_timeout(), std::nullopt);
  EXPECT_EQ(client.pool_max_idle_per_host(), 32u);
  EXPECT_EQ(client.mock(), nullptr);
  EXPECT_EQ(client.provider_override(), std::nullopt);
  EXPECT_TRUE(client.deployments().empty());
  EXPECT_TRUE(client.providers_with_keys().empty());
  EXPECT_EQ(client.http().ungoverned(), std::nullopt);

  auto mock = std::make_shared<MockLlmProvider>();
  const LlmClient mocked = LlmClient::with_mock(mock);
  EXPECT_EQ(mocked.max_retries(), 0u);
  EXPECT_EQ(mocked.retry_base_delay(), 0ns);
  EXPECT_EQ(mocked.timeout(), 60s);
  EXPECT_EQ(mocked.mock(), mock);
}

TEST(LlmClient, RetryCeilingClampsWithOneWarning) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t stored;
    bool warned;
  };
  for (const Case c : {Case{0, 0, false}, Case{10, 10, false}, Case{11, 10, true}, Case{4000000000u, 10, true}}) {
    auto sink = diag::CaptureSink::install();
    const LlmClient client = LlmClient().with_max_retries(c.requested);
    const auto events = sink->events_for("verided_pellix::llm::client");
    sink->uninstall();
    EXPECT_EQ(client.max_retries(), c.stored) << c.requested;
    ASSERT_EQ(events.size(), c.warned ? 1u : 0u) << c.requested;
    if (!c.warned) continue;
    EXPECT_EQ(events[0].level, diag::Level::Warn);
    EXPECT_EQ(*events[0].field("requested"), std::to_string(c.requested));
    EXPECT_EQ(*events[0].field("ceiling"), "10");
  }
}

TEST(LlmClient, HostedDeploymentBindsItsProviderOthersAreOnlyRegistered) {
  const LlmClient openai = LlmClient::from_deployment(LlmDeployment::openai_with_key("sk-test-123"));
  EXPECT_EQ(openai.provider_override(), LlmProvider::OpenAI);
  EXPECT_EQ(openai.base_url_for(LlmProvider::OpenAI), "https://api.openai.com/v1");
  EXPECT_EQ(openai.providers_with_keys(), std::vector<LlmProvider>{LlmProvider::OpenAI});
  ASSERT_EQ(openai.deployments().size(), 1u);

  // The Anthropic base carries the version path the messages road needs.
  const LlmClient anthropic = LlmClient::from_deployment(LlmDeployment::anthropic());
  EXPECT_EQ(anthropic.provider_override(), LlmProvider::Anthropic);
  EXPECT_EQ(anthropic.base_url_for(LlmProvider::Anthropic), "https://api.anthropic.com/v1");
  EXPECT_FALSE(anthropic.has_api_key(LlmProvider::Anthropic));

  LlmDeployment unbound = LlmDeployment::openai();
  unbound.preset_name = "azure_openai";
  const LlmClient azure = LlmClient::from_deployment(unbound);
  EXPECT_EQ(azure.provider_override(), std::nullopt);
  EXPECT_EQ(azure.base_url_for(LlmProvider::OpenAI), "https://api.openai.com/v1");
  EXPECT_EQ(azure.deployments().size(), 1u);
}

TEST(LlmClient, ADeploymentWithAKnownPresetNameReplacesItsEntryInPlace) {
  LlmDeployment first = LlmDeployment::openai();
  first.default_model = "first";
  LlmDeployment replacement = LlmDeployment::openai();
  replacement.default_model = "second";
  const LlmClient client = LlmClient()
                               .with_deployment(first)
                               .with_deployment(LlmDeployment::anthropic())
                               .with_deployment(replacement);
  ASSERT_EQ(client.deployments().size(), 2u);
  EXPECT_EQ(client.deployments()[0].preset_name, "openai");
  EXPECT_EQ(client.deployments()[0].default_model, "second");
  EXPECT_EQ(client.deployments()[1].preset_name, "anthropic");
}

TEST(LlmClient, BaseUrlsAndKeysPerProvider) {
  PostureGuard not_required(false);
  const LlmClient client =
      LlmClient().with_base_url(LlmProvider::Mistral, "").with_api_key(LlmProvider::OpenAI, "sk-one");
  EXPECT_EQ(client.base_url_for(LlmProvider::Ollama), "http://localhost:11434/v1");
  EXPECT_EQ(client.base_url_for(LlmProvider::Docker), "http://localhost:12434/engines/llama.cpp/v1");
  EXPECT_EQ(client.base_url_for(LlmProvider::Mistral), "");
  EXPECT_EQ(*client.api_key_for(LlmProvider::OpenAI), "sk-one");
  const auto missing = client.api_key_for(LlmProvider::Cohere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing API key for provider: Cohere");
}

TEST(LlmClient, TheGateComesBeforeTheKeyAndTheSurfaceExemptionOpensIt) {
  PostureGuard required(true);
  LlmClient client = LlmClient().with_api_key(LlmProvider::OpenAI, "sk-one");
  const auto refused = client.api_key_for(LlmProvider::OpenAI);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LlmClientError::Kind::UngovernedEgress);
  EXPECT_EQ(refused.error().to_string().find("sk-one"), std::string::npos);

  client = std::move(client).exempt_after_surface_check();
  EXPECT_EQ(client.http().ungoverned(), true);
  EXPECT_EQ(client.loopback_http().ungoverned(), true);
  EXPECT_EQ(*client.api_key_for(LlmProvider::OpenAI), "sk-one");
}

}  // namespace
