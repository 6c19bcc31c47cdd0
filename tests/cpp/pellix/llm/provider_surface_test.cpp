// What deployments offer and how provider requests are set up: the preset capability
// table, request paths that splice the model id only where they check it, the provider
// debug and display names, and the client's Azure form and include-usage settings on the
// streamed and the non-streamed road against a local server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellix/llm/chat.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/deployment_capabilities.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/routing.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/path_reply_server.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

// The lookup is by exact, case-sensitive name. "Openai" therefore gets the same all-false default
// as a preset nobody has defined, and an unknown name is not an error.
TEST(DeploymentCapabilities, ByExactPresetName) {
  struct Case {
    std::string_view preset;
    DeploymentCapabilities caps;
  };
  const std::vector<Case> cases = {
      {"azure_openai", {true, true, true, true, true}},
      {"bedrock_claude", {true, true, true, true, false}},
      {"vertex_gemini", {true, true, false, true, true}},
      {"vertex_claude", {true, true, false, true, false}},
      {"ollama_default", {true, true, false, false, false}},
      {"bedrock_cohere", {true, false, true, false, false}},
      {"huggingface_chat", {true, false, false, false, false}},
      {"vertex_endpoint", {}},
      {"perplexity", {}},
      {"Openai", {}},
      {"some_future_preset", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(capabilities_of_preset(c.preset), c.caps) << c.preset;
  // Asking through a deployment must give the same answer as its preset's row in the table.
  EXPECT_EQ(supports(LlmDeployment::ollama_default()), (DeploymentCapabilities{true, true, false, false, false}));
}

// Because these shapes do not put the model id into the path, an id with spaces or an empty one is
// accepted, and streaming does not change the path either. The endpoint's trailing slash is not
// doubled.
TEST(RequestPath, PlainShapesNeitherCheckNorUseTheModelId) {
  const url::Url endpoint = *url::Url::parse("https://host.example.com/v1/");
  using K = RouteFamily::Kind;
  EXPECT_EQ(*request_path(endpoint, {K::Plain, {}}, WireProtocol::OpenAiChat, "not a valid id", true),
            "https://host.example.com/v1/chat/completions");
  EXPECT_EQ(*request_path(endpoint, {K::VertexOpenAi, {}}, WireProtocol::OpenAiChat, "", false),
            "https://host.example.com/v1/chat/completions");
  // The publisher shape splices the id into the path, so the empty id that passed above is refused
  // here.
  EXPECT_FALSE(request_path(endpoint, {K::VertexPublisher, "anthropic"}, WireProtocol::AnthropicMessages, "", false));
}

TEST(ProviderNames, DebugAndDisplayDifferForOpenAiAlone) {
  EXPECT_EQ(debug_name(LlmProvider::OpenAI), "OpenAi");
  EXPECT_EQ(to_string(LlmProvider::OpenAI), "OpenAI");
  // Starts at 1 because OpenAI, the one provider whose two names differ, is taken to have the
  // value 0. If the enum were reordered, the loop would reach OpenAI and fail.
  for (std::size_t i = 1; i < kProviderCount; ++i) {
    const auto p = static_cast<LlmProvider>(i);
    EXPECT_EQ(debug_name(p), to_string(p));
  }
}

// Builds the smallest request used here: a model and one turn of text.
LlmRequest ask(std::string model) {
  LlmRequest r;
  r.model = std::move(model);
  r.messages.push_back(ConversationTurn{.content = "hi"});
  return r;
}

// Makes one streamed call with both settings off and one plain call with both on, then reads what
// the server received. The same reply serves both, as only the requests matter.
TEST(ProviderRequests, TheAzureFormAndIncludeUsageSettingsOfTheClient) {
  testing::PostureGuard not_required(false);
  testing::PathReplyServer server({
      {"/v1/chat/completions",
       testing::PathReplyServer::json(
           R"({"choices":[{"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})")},
  });
  // Retries are off so that each call reaches the server exactly once, which the count of two
  // below relies on. The seam swaps in an HTTP client built for tests.
  auto build = [&](bool azure, bool usage) {
    LlmClient client = LlmClient()
                           .with_api_key(LlmProvider::Mistral, "mk")
                           .with_base_url(LlmProvider::Mistral, server.url("/v1"))
                           .with_max_retries(0)
                           .with_azure_form(azure)
                           .with_stream_include_usage(usage);
    return std::make_shared<const LlmClient>(testing::LlmClientSeam::with_http(std::move(client), testing::build_client()));
  };
  // The defaults of the two settings differ: usage is on unless turned off, so build(false, false)
  // changes one of them.
  EXPECT_FALSE(LlmClient().azure_form());
  EXPECT_TRUE(LlmClient().stream_include_usage());

  auto plain = build(false, false);
  auto stream = complete_stream(plain, ask("mistral-large"));
  // Pulls items until next() gives none, without looking at them. The stream is passed as a
  // parameter, so the coroutine's own frame owns it while it is suspended.
  async::testing::run_task([](std::unique_ptr<ChatStream> s) -> async::Task<void> {
    while (co_await s->next()) {
    }
  }(std::move(stream)));
  auto azure = build(true, true);
  ASSERT_TRUE(async::testing::run_task(complete(azure, ask("mistral-large"))));

  const auto seen = server.seen();
  // The calls run one after the other, so index 0 is the streamed request and index 1 the Azure
  // one.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].body.find(R"("stream":true)"), std::string::npos);
  // With include-usage off, the whole stream_options member is left out of the body.
  EXPECT_EQ(seen[0].body.find("stream_options"), std::string::npos);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer mk");
  // The Azure form moves the key from the bearer header to api-key and sends no authorization
  // header at all.
  EXPECT_EQ(seen[1].header("api-key"), "mk");
  EXPECT_EQ(seen[1].header("authorization"), "");
}

}  // namespace
}  // namespace verided::pellix::llm

namespace verided::pellix::llm {
namespace {

// Sends that must be refused, with the full text checked. The order shows in the HuggingFace pair:
// with a key the request gets as far as the embedding-only refusal, without one the missing key is
// reported first.
TEST(SendPathRefusals, UndetectableAndEmbeddingOnlyProvidersAfterTheEarlierChecks) {
  testing::PostureGuard not_required(false);
  auto send = [](LlmClient client, std::string model) {
    return async::testing::run_task(send_routed(std::make_shared<const LlmClient>(std::move(client)), ask(model)));
  };
  EXPECT_EQ(send(LlmClient(), "My-Model").error().to_string(),
            "unsupported provider for model: My-Model (the passed LlmClient set no explicit provider: no "
            "provider_override, no deployment claims this model, and the model name matches no known provider prefix)");
  // The override sends even "gpt-4o" to HuggingFace. This client stays without a key: the next
  // check adds one to a copy, so the last check can still use the keyless form.
  const LlmClient hf = LlmClient().with_provider_override(LlmProvider::HuggingFace);
  EXPECT_EQ(send(LlmClient(hf).with_api_key(LlmProvider::HuggingFace, "hk"), "gpt-4o").error().to_string(),
            "unsupported provider for model: HuggingFace is embedding-only; use embed() instead of complete()");
  EXPECT_EQ(send(LlmClient(hf), "anything").error().to_string(), "missing API key for provider: HuggingFace");
}

}  // namespace
}  // namespace verided::pellix::llm
