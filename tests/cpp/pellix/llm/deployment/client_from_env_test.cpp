// LlmClient::from_env and the governed distiller's clients: which deployments, keys,
// base URLs and provider override the environment gives a client, the migration warnings,
// the Bedrock variables, the order in which failures win, and the distiller's live and
// deterministic clients.
#include <gtest/gtest.h>

#include <string>

#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "scoped_env.hpp"
#include "support/event_capture.hpp"
#include "support/posture_guard.hpp"

namespace verided::pellix::llm {
namespace {

using testing::DiagCapture;
using testing::PostureGuard;
using testing::ScopedEnv;

// The event name by which the migration warnings are picked out of everything captured.
constexpr std::string_view kMigration = "llm_client.migration.legacy_and_deployment_both_configured";

// Keeps the order in which the client lists its deployments, so comparing the result checks their
// order as well as their names.
std::vector<std::string> presets_of(const LlmClient& client) {
  std::vector<std::string> names;
  for (const LlmDeployment& d : client.deployments()) names.emplace_back(d.preset_name);
  return names;
}

// Turns a missing key into a visible marker, so a failed comparison prints text and never
// dereferences an empty optional.
std::string key_of(const LlmClient& client, LlmProvider provider) {
  auto key = client.api_key_for(provider);
  return key ? std::string(*key) : "<none>";
}

// Maps success to a fixed word, which lets one table column hold both error texts and successful
// outcomes.
std::string error_of(const Result<LlmClient, LlmClientError>& client) {
  return client ? std::string("<built>") : client.error().to_string();
}

TEST(ClientFromEnv, ProviderKeysRegisterTheirPresets) {
  PostureGuard posture(false);
  {
    // Nothing is set in this block: the expected failure depends on the scoped environment showing
    // no provider key at all.
    ScopedEnv env;
    EXPECT_EQ(error_of(LlmClient::from_env()),
              "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY");
  }
  {
    ScopedEnv env;
    env.set("OPENAI_API_KEY", "sk-openai");
    auto client = LlmClient::from_env();
    ASSERT_TRUE(client.has_value()) << error_of(client);
    EXPECT_EQ(presets_of(*client), std::vector<std::string>{"openai"});
    // The key is held in two places: in the deployment's auth strategy, and in the client's own
    // table by provider, which the next check reads.
    EXPECT_EQ(client->deployments()[0].auth->api_key(), "sk-openai");
    EXPECT_EQ(key_of(*client, LlmProvider::OpenAI), "sk-openai");
    // A provider key alone registers a deployment but forces no provider; that takes a selector,
    // as a later test shows.
    EXPECT_FALSE(client->provider_override().has_value());
    EXPECT_EQ(client->providers_with_keys(), std::vector<LlmProvider>{LlmProvider::OpenAI});
    // Three retries and sixty seconds are what a client gets when the environment says nothing
    // about either.
    EXPECT_EQ(client->max_retries(), 3u);
    EXPECT_EQ(client->timeout(), std::chrono::seconds(60));
  }
  {
    ScopedEnv env;
    // The variables are set in a different order from the expected presets: anthropic is set last
    // and listed first. The order therefore comes from the client, not from the environment.
    env.set("MISTRAL_API_KEY", "m").set("COHERE_API_KEY", "c").set("HUGGINGFACE_API_KEY", "h");
    env.set("PERPLEXITY_API_KEY", "p").set("DEEPSEEK_API_KEY", "d").set("OLLAMA_API_KEY", "o");
    env.set("DOCKER_MODEL_RUNNER_KEY", "k").set("ANTHROPIC_API_KEY", "a");
    auto client = LlmClient::from_env().value();
    EXPECT_EQ(presets_of(client), (std::vector<std::string>{"anthropic", "mistral", "cohere", "ollama", "huggingface",
                                                             "perplexity", "deepseek", "docker_model_runner"}));
    // The indexes below follow the preset list just checked: 1 is mistral, 3 ollama, 5 perplexity
    // and 7 docker_model_runner. The reference points into the client, which must stay alive while
    // it is used.
    const auto& d = client.deployments();
    EXPECT_EQ(d[1].auth->api_key(), "m");
    EXPECT_EQ(d[1].auth_strategy_kind(), "api_key_bearer");
    EXPECT_EQ(d[5].auth->api_key(), "p");
    // The local servers' deployments carry no key; the client's table does.
    EXPECT_EQ(d[3].auth_strategy_kind(), "static_none");
    EXPECT_EQ(d[3].endpoint.url.href(), "http://localhost:11434/v1");
    EXPECT_EQ(d[7].auth_strategy_kind(), "static_none");
    EXPECT_EQ(key_of(client, LlmProvider::Ollama), "o");
    EXPECT_EQ(key_of(client, LlmProvider::Docker), "k");
    EXPECT_EQ(key_of(client, LlmProvider::HuggingFace), "h");
  }
}

TEST(ClientFromEnv, GoogleKeyFallsBackToGeminiOnlyWhenUnset) {
  PostureGuard posture(false);
  const struct {
    std::optional<std::string> google;
    std::optional<std::string> expected;  // the Google key; nothing: no client at all
  } cases[] = {
      {std::nullopt, "gemini-key"},
      {"google-key", "google-key"},
      {"", std::nullopt},           // set but empty ends the lookup
      {"bad\xff", "gemini-key"},   // not valid UTF-8 counts as unset
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // The fallback key is present in each row, so the state of GOOGLE_API_KEY alone decides the
    // result.
    env.set("GEMINI_API_KEY", "gemini-key");
    // An absent optional leaves the variable unset, which is a different case from setting it to
    // an empty value.
    if (c.google) env.set("GOOGLE_API_KEY", *c.google);
    auto client = LlmClient::from_env();
    if (!c.expected) {
      // No other key is set, so ending the lookup early leaves the client with none, although the
      // Gemini key is there.
      EXPECT_EQ(client.error().kind(), LlmClientError::Kind::NoKeysConfigured);
      continue;
    }
    ASSERT_TRUE(client.has_value());
    // Whichever variable supplied the key, the deployment is the same google preset with the same
    // header strategy.
    EXPECT_EQ(presets_of(*client), std::vector<std::string>{"google"});
    EXPECT_EQ(key_of(*client, LlmProvider::Google), *c.expected);
    EXPECT_EQ(client->deployments()[0].auth_strategy_kind(), "api_key_x_goog_api_key");
  }
}

TEST(ClientFromEnv, EnvironmentDeploymentIsTheOnlyRouteAndSameWireKeysWarn) {
  PostureGuard posture(false);
  ScopedEnv env;
  // The gateway key is named by the deployment URI through api_key_env. The provider keys beside
  // it exist to show what happens to them when a deployment is configured too.
  env.set("GATEWAY_KEY", "gw").set("OPENAI_API_KEY", "o").set("DEEPSEEK_API_KEY", "d");
  env.set("ANTHROPIC_API_KEY", "a").set("AWS_BEARER_TOKEN_BEDROCK", "ignored-token");
  env.set("VERIDED_LLM_DEPLOYMENT", "openai_compatible://gateway.example.com/v1?api_key_env=GATEWAY_KEY");
  // Started before the client is built, because the warnings are emitted during from_env.
  DiagCapture capture;
  auto client = LlmClient::from_env();
  ASSERT_TRUE(client.has_value()) << error_of(client);
  EXPECT_EQ(presets_of(*client), std::vector<std::string>{"openai_compatible"});
  // The provider keys no longer create deployments, but they remain available in the client's key
  // table.
  EXPECT_EQ(key_of(*client, LlmProvider::OpenAI), "o");
  EXPECT_EQ(key_of(*client, LlmProvider::DeepSeek), "d");
  EXPECT_EQ(key_of(*client, LlmProvider::Anthropic), "a");
  EXPECT_FALSE(client->provider_override().has_value()) << "a URI deployment derives no provider binding";
  const auto warnings = capture.with_message(kMigration);
  // One warning for each provider key whose wire protocol matches the deployment's: OpenAI and
  // DeepSeek both use openai_chat. The Anthropic key speaks another protocol and the Bedrock token
  // is passed over, so neither adds one.
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& w : warnings) {
    EXPECT_EQ(w.level, observability::Level::Warn);
    EXPECT_EQ(w.target, "verided_pellix::llm::deployment::from_env");
    // The protocol is the single field, so the warning's fields carry neither the key nor its
    // variable.
    ASSERT_EQ(w.fields.size(), 1u);
    EXPECT_EQ(w.fields[0].name, "wire_protocol");
    EXPECT_EQ(w.fields[0].value, "openai_chat");
  }
}

TEST(ClientFromEnv, SelectorPresetBecomesTheProviderOverride) {
  PostureGuard posture(false);
  ScopedEnv env;
  // Both keys are set so that the test can tell which of them ends up under the OpenAI entry.
  env.set("LLM_PROVIDER", "groq").set("GROQ_API_KEY", "groq-key").set("OPENAI_API_KEY", "openai-key");
  auto client = LlmClient::from_env();
  ASSERT_TRUE(client.has_value()) << error_of(client);
  EXPECT_EQ(presets_of(*client), std::vector<std::string>{"groq"});
  // Groq offers an OpenAI-compatible API, so the preset is bound to the OpenAI provider. Its base
  // URL and key have to move there together: with only one replaced, a key would be sent to the
  // wrong server.
  EXPECT_EQ(client->provider_override(), LlmProvider::OpenAI);
  EXPECT_EQ(client->base_url_for(LlmProvider::OpenAI), "https://api.groq.com/openai/v1");
  EXPECT_EQ(key_of(*client, LlmProvider::OpenAI), "groq-key") << "the preset's key replaces OPENAI_API_KEY's";

  // A cloud selector binds no provider.
  ScopedEnv cloud;
  // This selector is completed by a project and a location instead of an API key variable.
  cloud.set("LLM_PROVIDER", "vertex_gemini").set("GOOGLE_CLOUD_PROJECT", "proj-123").set("VERTEX_LOCATION", "us");
  auto vertex = LlmClient::from_env();
  ASSERT_TRUE(vertex.has_value()) << error_of(vertex);
  EXPECT_EQ(presets_of(*vertex), std::vector<std::string>{"vertex_gemini"});
  EXPECT_FALSE(vertex->provider_override().has_value());
}

TEST(ClientFromEnv, BedrockVariablesWithoutADeployment) {
  PostureGuard posture(false);
  // The rows fix which failure wins. Without a region the region error comes first, whether or not
  // a model is set; with an allowed region the missing model is reported; with both present, a
  // region outside the allowlist is refused. In the last row the unsupported deployment value is
  // reported and the incomplete Bedrock settings are not, so an explicit deployment is judged
  // first.
  const struct {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string outcome;
  } cases[] = {
      {{{"AWS_BEARER_TOKEN_BEDROCK", "t"}},
       "auth error: auth strategy 'aws_bearer_token' requires a region; set AWS_REGION"},
      {{{"AWS_BEARER_TOKEN_BEDROCK", "t"}, {"BEDROCK_MODEL_ID", "m"}},
       "auth error: auth strategy 'aws_bearer_token' requires a region; set AWS_REGION"},
      {{{"AWS_BEARER_TOKEN_BEDROCK", "t"}, {"AWS_REGION", "us-east-1"}},
       "deployment preset 'bedrock_claude' requires a model id but none was set"},
      {{{"AWS_BEARER_TOKEN_BEDROCK", "t"}, {"AWS_REGION", "us-west-1"}, {"BEDROCK_MODEL_ID", "m"}},
       "bedrock preset error: region not in allowlist: us-west-1"},
      {{{"AWS_BEARER_TOKEN_BEDROCK", "t"}, {"AWS_REGION", "us-east-1"}, {"BEDROCK_MODEL_ID", "claude-sonnet-4-6"}},
       "<built>"},
      {{{"VERIDED_LLM_DEPLOYMENT", "groq"}, {"AWS_BEARER_TOKEN_BEDROCK", "t"}},
       "from_env error: unsupported deployment scheme: groq"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    auto client = LlmClient::from_env();
    EXPECT_EQ(error_of(client), c.outcome);
    // Just one row builds a client; the others are finished once their error text has matched.
    if (client) {
      EXPECT_EQ(presets_of(*client), std::vector<std::string>{"bedrock_claude"});
      const LlmDeployment& d = client->deployments()[0];
      // The value of BEDROCK_MODEL_ID becomes the deployment's default model, unchanged.
      EXPECT_EQ(d.default_model, "claude-sonnet-4-6");
      EXPECT_EQ(d.auth_strategy_kind(), "aws_bearer_token");
      EXPECT_EQ(d.wire_protocol_kind(), "anthropic_messages");
      EXPECT_TRUE(client->providers_with_keys().empty()) << "the bearer token is no provider key";
    }
  }
}

TEST(DistillerClients, LiveClientFromAnExplicitKeyOrTheEnvironment) {
  // Declared outside the inner block so that it covers the whole test. It stays empty until the
  // Mistral key is set near the end, and the credentials failure before that depends on this.
  ScopedEnv env;
  {
    // With this posture an unset first argument is refused even though a key was passed, while an
    // explicit true is accepted. The block ends the guard before the opposite posture is set.
    PostureGuard posture(true);
    auto refused = build_live_distill_client(std::nullopt, "k", LlmProvider::OpenAI, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("GovernedDistiller(...)"), std::string::npos) << refused.error();
    EXPECT_TRUE(build_live_distill_client(true, "k", LlmProvider::OpenAI, std::nullopt).has_value());
  }
  PostureGuard posture(false);
  // Mistral is refused with an explicit key but works further down, where its key comes from the
  // environment.
  auto mistral = build_live_distill_client(std::nullopt, "k", LlmProvider::Mistral, std::nullopt);
  EXPECT_EQ(mistral.error(),
            "explicit api_key injection is supported for openai/anthropic/google (got Mistral); for other providers "
            "set the provider env key (e.g. MISTRAL_API_KEY / VERIDED_LLM_PROVIDER) and omit api_key");

  auto google = build_live_distill_client(std::nullopt, "google-key", LlmProvider::Google, std::nullopt);
  ASSERT_TRUE(google.has_value()) << google.error();
  EXPECT_EQ(presets_of(*google), std::vector<std::string>{"google"});
  EXPECT_EQ(key_of(*google, LlmProvider::Google), "google-key");
  // The first argument was left unset, so under the relaxed posture the HTTP layer is ungoverned
  // by default.
  EXPECT_EQ(google->http().ungoverned(), true);
  // The explicit key serves the named provider through its preset and does not force that provider
  // on the client.
  EXPECT_FALSE(google->provider_override().has_value());

  // With neither key nor environment, the builder falls back to the environment route and wraps
  // that route's error between its own prefix and advice on what to set.
  EXPECT_EQ(build_live_distill_client(std::nullopt, std::nullopt, LlmProvider::OpenAI, std::nullopt).error(),
            "no LLM credentials configured for the live distill path: no API keys configured; set OPENAI_API_KEY, "
            "ANTHROPIC_API_KEY, or GOOGLE_API_KEY. Set OPENAI_API_KEY / VERIDED_LLM_PROVIDER (or pass "
            "api_key=/base_url=/provider=), or supply distill_responses=[...] for a deterministic (mock) engine");
  env.set("MISTRAL_API_KEY", "m");
  // The key comes from the environment and the base URL from the argument, and both end up under
  // the same provider.
  auto from_env = build_live_distill_client(std::nullopt, std::nullopt, LlmProvider::Mistral,
                                            "https://mistral-gateway.example.com/v1");
  ASSERT_TRUE(from_env.has_value()) << from_env.error();
  EXPECT_EQ(key_of(*from_env, LlmProvider::Mistral), "m");
  EXPECT_EQ(from_env->base_url_for(LlmProvider::Mistral), "https://mistral-gateway.example.com/v1");
}

TEST(DistillerClients, LiveBaseUrlPassesThePublicEndpointCheck) {
  PostureGuard posture(false);
  // The metadata host given by name has its own message, while its numeric form is caught earlier
  // or otherwise reported as a private network. A scheme other than http or https is refused with
  // the scheme named.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"http://127.0.0.1:8080/v1", "SSRF blocked: URL points to private network"},
      {"http://localhost:11434/v1", "SSRF blocked: URL points to private network"},
      {"http://metadata.google.internal/computeMetadata/v1", "SSRF blocked: URL points to cloud metadata endpoint"},
      {"http://169.254.169.254/latest", "SSRF blocked: URL points to private network"},
      {"http://10.0.0.5/v1", "SSRF blocked: URL points to private network"},
      {"file:///etc/passwd", "SSRF blocked: unsupported URL scheme 'file': only http and https are allowed"},
  };
  for (const auto& [url, message] : refused) {
    // The explicit true and the key satisfy the other conditions, so the URL is the one thing left
    // that can fail.
    auto client = build_live_distill_client(true, "sk", LlmProvider::OpenAI, url);
    ASSERT_FALSE(client.has_value()) << url;
    EXPECT_EQ(client.error(), message) << url;
  }
  auto accepted = build_live_distill_client(true, "sk", LlmProvider::OpenAI, "https://proxy.example.com/v1");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  // An accepted URL is kept as given, path included.
  EXPECT_EQ(accepted->base_url_for(LlmProvider::OpenAI), "https://proxy.example.com/v1");
}

TEST(DistillerClients, DeterministicClientsAnswerFromTheirMocks) {
  // The scripted replies are used up in order: two calls return them, and the third gets the
  // mock's standard reply instead of an error or a repeat.
  LlmClient distill = distill_mock_client({"first", "second"});
  ASSERT_NE(distill.mock(), nullptr);
  LlmRequest request;
  request.model = "any";
  EXPECT_EQ(distill.mock()->complete(request).value().content, "first");
  EXPECT_EQ(distill.mock()->complete(request).value().content, "second");
  EXPECT_EQ(distill.mock()->complete(request).value().content, "Mock response");
  // Zero retries, against three for a client built from the environment.
  EXPECT_EQ(distill.max_retries(), 0u);
  LlmClient other = distill_default_mock_client();
  ASSERT_NE(other.mock(), nullptr);
  // The two clients must not share a mock, or replies consumed through one would change what the
  // other answers.
  EXPECT_NE(other.mock(), distill.mock());
  // No replies were scripted for this one, so the very first call already gets the standard text.
  EXPECT_EQ(other.mock()->complete(request).value().content, "Mock response");
}

}  // namespace
}  // namespace verided::pellix::llm
