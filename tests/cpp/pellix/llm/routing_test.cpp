// Routing decisions and refusals before any traffic: provider detection, the deployment
// passes, the per-request key and base-URL checks and the deployment request paths.
#include "pellix/llm/routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observability/diag.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/posture_guard.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using testing::PostureGuard;

// A grammar that claims the models it lists, endpoint-bound or not.
class ListGrammar final : public ModelGrammar {
 public:
  ListGrammar(std::vector<std::string> models, bool bound) : models_(std::move(models)), bound_(bound) {}
  // Matches the whole name exactly. The "resolved-" prefix lets a test tell the grammar's model id
  // from the name the request carried: "m" becomes "resolved-m".
  Result<ResolvedModel, ModelGrammarError> validate(std::string_view model) const override {
    for (const auto& m : models_) {
      if (m == model) return ResolvedModel{.model_id = "resolved-" + m};
    }
    return std::unexpected(ModelGrammarError::not_in_grammar("list"));
  }
  std::string_view name() const override { return "list"; }
  // Decides the pass in which routing tries this grammar: one that is not endpoint-bound wins over
  // a bound one, even when it was added later.
  bool is_endpoint_bound() const override { return bound_; }

 private:
  std::vector<std::string> models_;
  bool bound_;
};

// Starts from the openai preset and replaces only its name and grammar, so wire protocol and
// everything else stay as in that preset unless a test changes them.
LlmDeployment non_direct(std::string_view preset, std::vector<std::string> models, bool bound = false) {
  LlmDeployment d = LlmDeployment::openai();
  d.preset_name = preset;
  d.grammar = std::make_shared<ListGrammar>(std::move(models), bound);
  return d;
}

LlmRequest request_for(std::string model) {
  LlmRequest r;
  r.model = std::move(model);
  r.messages.push_back(ConversationTurn{.content = "hi"});
  return r;
}

// A bare prefix such as "gpt-" is enough, and case does not matter for GPT-4o or Qwen2. "o1" alone
// names no provider, while "o3-mini" does. A name that fits no rule gives nullopt, not a default
// provider.
TEST(ProviderFromModel, PrefixRulesInOrder) {
  struct Case {
    std::string_view model;
    std::optional<LlmProvider> provider;
  };
  const std::vector<Case> cases = {
      {"gpt-4o", LlmProvider::OpenAI},      {"GPT-4o", LlmProvider::OpenAI},       {"gpt-", LlmProvider::OpenAI},
      {"o1", std::nullopt},                 {"o3-mini", LlmProvider::OpenAI},      {"claude-3", LlmProvider::Anthropic},
      {"gemini-2.5", LlmProvider::Google},  {"mixtral-8x7b", LlmProvider::Mistral}, {"command-", LlmProvider::Cohere},
      {"deepseek-chat", LlmProvider::DeepSeek}, {"ai/smollm2", LlmProvider::Docker}, {"hf/x", LlmProvider::HuggingFace},
      {"llama3.1", LlmProvider::Ollama},    {"Qwen2", LlmProvider::Ollama},        {"gemma2", LlmProvider::Ollama},
      {"sonar-pro", LlmProvider::Perplexity}, {"my-model", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_from_model(c.model), c.provider) << c.model;
}

// A null result means that no deployment takes the request and the provider road is used. It
// arises both when no grammar claims the model and when a direct deployment is pinned to it, even
// though the azure_openai grammar lists "shared-model" as well.
TEST(RouteDeployment, PassesInOrderWithTheShadowWarning) {
  PostureGuard not_required(false);
  LlmDeployment pinned = LlmDeployment::openai();
  pinned.default_model = "shared-model";
  // Endpoint-bound first, specific second: the specific grammar wins.
  const LlmClient client = LlmClient()
                               .with_deployment(non_direct("azure_openai", {"m", "shared-model"}, true))
                               .with_deployment(non_direct("azure_ai_foundry", {"m"}))
                               .with_deployment(pinned);
  // "m" is listed by both grammars, so the answer depends on the order of the passes and not on
  // the order in which the deployments were added.
  const LlmDeployment* chosen = route_deployment(client, request_for("m"));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->preset_name, "azure_ai_foundry");
  // A direct deployment pinned to the model sends it on the provider road.
  EXPECT_EQ(route_deployment(client, request_for("shared-model")), nullptr);
  EXPECT_EQ(route_deployment(client, request_for("unclaimed")), nullptr);

  // The openai preset's grammar resolves "m" too: the chosen deployment shadows it.
  auto sink = diag::CaptureSink::install();
  // The sink was installed after the earlier calls, so the single event expected below can only
  // come from this client's routing.
  const LlmClient shadowing = LlmClient().with_deployment(non_direct("azure_openai", {"m"})).with_deployment(LlmDeployment::openai());
  EXPECT_EQ(route_deployment(shadowing, request_for("m"))->preset_name, "azure_openai");
  const auto events = sink->events_for("verided_pellix::llm::client");
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "llm_client.routing.direct_shadowed_by_non_direct_grammar");
  EXPECT_EQ(*events[0].field("selected_preset"), "azure_openai");
}

// Each row reaches a later check than a plain unknown model would, and the whole text is compared,
// so a key's bytes in a message would fail the row.
TEST(RouteRequest, ProviderRoadRefusalsInOrderWithoutTheKey) {
  PostureGuard not_required(false);
  // Only OpenAI has a key here, which is why "claude-3" is detected as Anthropic and then stops at
  // the missing key.
  const LlmClient client = LlmClient().with_api_key(LlmProvider::OpenAI, "sk-client");
  struct Case {
    std::string model;
    std::optional<std::string> key;
    std::optional<std::string> base;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown-model", std::nullopt, std::nullopt,
       "unsupported provider for model: unknown-model (the passed LlmClient set no explicit provider: no "
       "provider_override, no deployment claims this model, and the model name matches no known provider prefix)"},
      {"claude-3", std::nullopt, std::nullopt, "missing API key for provider: Anthropic"},
      {"gpt-4o", "   ", std::nullopt, "missing API key for provider: per-request api_key is empty or whitespace-only"},
      {"gpt-4o", " ab", std::nullopt,
       "per-request api_key contains a control character or non-ASCII byte (len=3)"},
      {"gpt-4o", std::nullopt, "http://10.1.2.3/v1", "SSRF blocked: URL points to private network"},
      {"hf/bert", "hf-key", std::nullopt,
       "unsupported provider for model: HuggingFace is embedding-only; use embed() instead of complete()"},
  };
  for (const auto& c : cases) {
    LlmRequest r = request_for(c.model);
    r.api_key = c.key;
    r.base_url = c.base;
    const auto routed = route_request(client, r);
    ASSERT_FALSE(routed) << c.model;
    EXPECT_EQ(routed.error().to_string(), c.text);
  }
}

// For Ollama and Docker a missing key is a successful result holding an empty string; for OpenAI
// it is an error. Routing a request for either local server therefore works on a client with
// nothing configured.
TEST(RouteRequest, LocalServersNeedNoKeyOtherProvidersDo) {
  PostureGuard not_required(false);
  const LlmClient client;
  EXPECT_EQ(*client.api_key_for(LlmProvider::Ollama), "");
  EXPECT_EQ(*client.api_key_for(LlmProvider::Docker), "");
  EXPECT_EQ(client.api_key_for(LlmProvider::OpenAI).error().to_string(), "missing API key for provider: OpenAI");
  for (const std::string model : {"llama3.1", "ai/smollm2"}) {
    const auto routed = route_request(client, request_for(model));
    ASSERT_TRUE(routed) << model << ": " << routed.error().to_string();
  }
  // A key given for a local server is still sent.
  const LlmClient keyed = LlmClient().with_api_key(LlmProvider::Ollama, "ok-key");
  EXPECT_EQ(*keyed.api_key_for(LlmProvider::Ollama), "ok-key");
}

// Audio is refused where the target has no form for it, in both modes, before anything is sent.
// The second half checks that a Google model id is validated during routing.
TEST(RouteRequest, AnthropicRefusesAudioOnceAndGoogleChecksTheModelId) {
  PostureGuard not_required(false);
  const LlmClient client =
      LlmClient().with_api_key(LlmProvider::Anthropic, "ak").with_api_key(LlmProvider::Google, "gk");
  LlmRequest audio = request_for("claude-3");
  // Two audio parts around an image: the refusal must name the problem once, not once for each
  // part.
  audio.messages[0].content_parts = std::vector<ContentPart>{{ContentPart::Audio{"audio/wav", "wav", "AA"}},
                                                             {ContentPart::Image{"image/png", "AA", {}}},
                                                             {ContentPart::Audio{"audio/wav", "wav", "AA"}}};
  EXPECT_EQ(route_request(client, audio).error().to_string(),
            "provider Anthropic cannot send audio content; the request was not sent");
  // A stream would drop the audio as silently.
  EXPECT_EQ(route_request(client, audio, RouteMode::Stream).error().to_string(),
            "provider Anthropic cannot send audio content; the request was not sent");
  audio.model = "gpt-4o";
  // The same audio for an OpenAI model is not refused as audio; it stops at the missing key, since
  // this client has keys for Anthropic and Google only.
  EXPECT_EQ(route_request(client, audio).error().kind(), LlmClientError::Kind::MissingApiKey);

  // A deployment whose wire has no form for audio refuses it; one whose wire has goes.
  for (const auto& [wire, refused] : {std::pair{WireProtocol::OllamaNative, true},
                                      std::pair{WireProtocol::AnthropicMessages, true},
                                      std::pair{WireProtocol::OpenAiChat, false}}) {
    // The three deployments differ in nothing but the wire protocol, so that alone decides whether
    // audio is refused.
    LlmDeployment local = non_direct("local_model", {"m"});
    local.wire_protocol = wire;
    LlmRequest heard = audio;
    heard.model = "m";
    for (const RouteMode mode : {RouteMode::Chat, RouteMode::Stream}) {
      const auto routed = route_request(LlmClient().with_deployment(local), heard, mode);
      if (refused) {
        ASSERT_FALSE(routed) << to_string(wire);
        // On the deployment road the text names the preset where the provider road names the
        // provider.
        EXPECT_EQ(routed.error().to_string(), "provider local_model cannot send audio content; the request was not sent");
      } else {
        EXPECT_TRUE(routed) << routed.error().to_string();
      }
    }
  }

  // The "gemini-" prefix still leads to Google, and only then is the id refused, because its
  // middle segment is "..". The id becomes part of the request path there, where such a segment
  // would change the target.
  const auto bad_id = route_request(client, request_for("gemini-../../x"));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().kind(), LlmClientError::Kind::ModelIdRejected);
  const auto good = route_request(client, request_for("gemini-2.5-pro"));
  ASSERT_TRUE(good);
  EXPECT_EQ(std::get<ProviderRoute>(*good).family, ProviderFamily::Google);
}

// A CR LF would end the header line and let the rest of the key stand as a header of its own. The
// refusal gives only the length: 6 characters of "sk-abc", 2 for CR LF and 13 for the rest make
// 21.
TEST(RouteRequest, ClientKeysThatCannotStandInAHeaderAreRefusedByLength) {
  PostureGuard not_required(false);
  const LlmClient client = LlmClient().with_api_key(LlmProvider::OpenAI, "sk-abc\r\nX-Injected: 1");
  const auto routed = route_request(client, request_for("gpt-4o"));
  ASSERT_FALSE(routed);
  EXPECT_EQ(routed.error().to_string(),
            "auth error: auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII byte "
            "(len=21)");
}

// Covers who wins: the override beats the provider that the model name suggests, and a deployment
// that claims the model beats the override.
TEST(RouteRequest, OverrideAndDeploymentRoads) {
  PostureGuard not_required(false);
  const LlmClient forced = LlmClient().with_provider_override(LlmProvider::Mistral).with_api_key(LlmProvider::Mistral, "mk");
  const auto routed = route_request(forced, request_for("claude-3"));
  ASSERT_TRUE(routed);
  // std::get throws if the route is of the other kind, so this line also checks that the provider
  // road was taken.
  EXPECT_EQ(std::get<ProviderRoute>(*routed).provider, LlmProvider::Mistral);
  EXPECT_EQ(std::get<ProviderRoute>(*routed).base_url, "https://api.mistral.ai/v1");

  // A claiming deployment wins over the override; the request's key is not read.
  LlmDeployment azure = non_direct("azure_openai", {"m"});
  azure.api_version = "2024-06-01";
  azure.endpoint.url = *url::Url::parse("https://res.example.com/openai/deployments/d/");
  const LlmClient both = LlmClient().with_provider_override(LlmProvider::Mistral).with_deployment(azure);
  LlmRequest r = request_for("m");
  // On the provider road a key with a leading space is refused, so a successful route here shows
  // that the deployment road leaves it alone.
  r.api_key = " bad key ";
  const auto deployed = route_request(both, r);
  ASSERT_TRUE(deployed) << deployed.error().to_string();
  const auto& road = std::get<DeploymentRoute>(*deployed);
  EXPECT_EQ(road.model.model_id, "resolved-m");
  // The path is joined to the endpoint without a doubled slash, and the deployment's api_version
  // becomes the query.
  EXPECT_EQ(road.url, "https://res.example.com/openai/deployments/d/chat/completions?api-version=2024-06-01");
  // No deployment claims "other", so the override to Mistral applies after all and fails for want
  // of a Mistral key.
  EXPECT_EQ(route_request(both, request_for("other")).error().kind(), LlmClientError::Kind::MissingApiKey);
}

// The endpoint ends in two slashes on purpose; both are dropped before the path is added.
// Streaming changes the verb for the families that splice the model id, and only Google's also
// gains a query, alt=sse. The plain families take their path from the wire protocol alone.
TEST(RequestPath, EachRouteFamilyAndVerb) {
  const url::Url endpoint = *url::Url::parse("https://host.example.com/base//");
  using K = RouteFamily::Kind;
  struct Case {
    RouteFamily route;
    WireProtocol wire;
    bool streaming;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{K::VertexPublisher, "google"}, WireProtocol::GoogleGenerateContent, false, "/base/mdl:generateContent"},
      {{K::VertexPublisher, "google"}, WireProtocol::GoogleGenerateContent, true, "/base/mdl:streamGenerateContent?alt=sse"},
      {{K::VertexPublisher, "anthropic"}, WireProtocol::AnthropicMessages, true, "/base/mdl:streamRawPredict"},
      {{K::Bedrock, {}}, WireProtocol::AnthropicMessages, false, "/base/model/mdl/invoke"},
      {{K::Bedrock, {}}, WireProtocol::AnthropicMessages, true, "/base/model/mdl/invoke-with-response-stream"},
      {{K::Plain, {}}, WireProtocol::OllamaNative, false, "/base/api/chat"},
      {{K::VertexOpenAi, {}}, WireProtocol::OpenAiChat, true, "/base/chat/completions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*request_path(endpoint, c.route, c.wire, "mdl", c.streaming), "https://host.example.com" + c.path);
  }
  // Bedrock puts the id between "/model/" and the verb, so an id with a ".." segment gives an
  // error and no path.
  EXPECT_FALSE(request_path(endpoint, {K::Bedrock, {}}, WireProtocol::AnthropicMessages, "a/../b", false));
}

// The model is unknown and the client has no key, yet the error is UngovernedEgress: the gate is
// asked before provider detection and the key check.
TEST(RouteRequest, GovernanceGateComesFirst) {
  PostureGuard required(true);
  const auto routed = route_request(LlmClient(), request_for("unknown-model"));
  ASSERT_FALSE(routed);
  EXPECT_EQ(routed.error().kind(), LlmClientError::Kind::UngovernedEgress);
}

}  // namespace
}  // namespace verided::pellix::llm
