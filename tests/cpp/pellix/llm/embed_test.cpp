// Embeddings per provider form against servers on loopback (the OpenAI form against the
// provider fake), and the checks before any traffic.
#include "pellix/llm/embed.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/path_reply_server.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using testing::LlmClientSeam;
using testing::LlmProviderFake;
using testing::PathReplyServer;
using testing::PostureGuard;

// Takes the client by value and swaps the HTTP client in that copy, so a test can reuse one const
// client for several calls. The copy then moves into a shared pointer handed to embed(), and
// run_task drives the call to its end.
Result<Embeddings, LlmClientError> run_embed(LlmClient client, std::vector<std::string> texts, EmbedOptions options) {
  client = LlmClientSeam::with_http(std::move(client), testing::build_client());
  return async::testing::run_task(
      embed(std::make_shared<const LlmClient>(std::move(client)), std::move(texts), std::move(options)));
}

TEST(Embed, OpenAiFormSendsDimensionsAndUserAndOrdersByIndex) {
  // run_embed puts in a client from the test builder, so the governed-egress requirement is turned
  // off while this test runs.
  PostureGuard not_required(false);
  PathReplyServer server({{"/v1/embeddings",
                           PathReplyServer::json(R"({"data":[{"index":2,"embedding":[3]},{"index":0,"embedding":[1,1.5]},)"
                                                 R"({"index":1,"embedding":[2]}]})")}});
  // Mistral stands for the providers that use the OpenAI wire form; its base URL ends in /v1 and
  // the embeddings path is appended to it.
  const auto routed = run_embed(LlmClient().with_api_key(LlmProvider::Mistral, "mk")
                                    .with_base_url(LlmProvider::Mistral, server.url("/v1")),
                                {"a", "b", "c"}, {.provider = LlmProvider::Mistral, .dimensions = 8, .user = "u1"});
  ASSERT_TRUE(routed) << routed.error().to_string();
  // The reply lists indices 2, 0, 1, and the result must follow the index: {1, 1.5} belongs to
  // "a", {2} to "b" and {3} to "c". Taking reply order would pair texts with the wrong vectors.
  EXPECT_EQ(*routed, (Embeddings{{1, 1.5}, {2}, {3}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The whole body is compared, so key order counts too. No model was given, and the default name
  // appears even though the provider is Mistral.
  EXPECT_EQ(seen[0].body, R"({"dimensions":8,"input":["a","b","c"],"model":"text-embedding-3-small","user":"u1"})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer mk");
}

TEST(Embed, GoogleOllamaAndHuggingFaceForms) {
  PostureGuard not_required(false);
  // The paths are part of what is tested: Google's carries the key in its query, and HuggingFace's
  // ends in the model name.
  PathReplyServer server({
      {"/v1beta/models/text-embedding-004:batchEmbedContents?key=gk",
       PathReplyServer::json(R"({"embeddings":[{"values":[0.5,1]}]})")},
      {"/api/embed", PathReplyServer::json(R"({"embeddings":[[1,2]]})")},
      {"/hf/pipeline/feature-extraction/BAAI/bge-small", PathReplyServer::json(R"([[0.25,0.75]])")},
  });
  // The Ollama base URL ends in a doubled /v1 on purpose. Its request must still arrive at
  // /api/embed, so every trailing /v1 has to be stripped, not just one.
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::Google, "gk")
                               .with_base_url(LlmProvider::Google, server.url("/v1beta"))
                               .with_api_key(LlmProvider::Ollama, "ok")
                               .with_base_url(LlmProvider::Ollama, server.url("/v1/v1"))
                               .with_api_key(LlmProvider::HuggingFace, "hk")
                               .with_base_url(LlmProvider::HuggingFace, server.url("/hf"));
  EXPECT_EQ(*run_embed(client, {"t"}, {.provider = LlmProvider::Google, .dimensions = 4}), (Embeddings{{0.5, 1}}));
  EXPECT_EQ(*run_embed(client, {"t"}, {.provider = LlmProvider::Ollama, .dimensions = 4}), (Embeddings{{1, 2}}));
  EXPECT_EQ(*run_embed(client, {"t"}, {.provider = LlmProvider::HuggingFace, .model = "BAAI/bge-small"}),
            (Embeddings{{0.25, 0.75}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  auto google_body = core::json::parse(seen[0].body);
  // Google's form wraps each text in its own request object, so the model and the size are
  // repeated per entry, the model with a "models/" prefix.
  const auto& request = google_body->find("requests")->as_array().at(0);
  EXPECT_EQ(request.find("model")->as_string(), "models/text-embedding-004");
  EXPECT_EQ(request.find("outputDimensionality")->as_int(), 4);
  // Google's key already travels in the URL, so no bearer header may go out as well.
  EXPECT_EQ(seen[0].header("authorization"), "");
  // The call did ask for 4 dimensions; the Ollama form drops the option silently instead of
  // failing.
  EXPECT_EQ(seen[1].body, R"({"input":["t"],"model":"nomic-embed-text"})");  // no dimensions
  EXPECT_EQ(seen[2].header("authorization"), "Bearer hk");
}

TEST(Embed, RefusalsBeforeTrafficInOrder) {
  PostureGuard not_required(false);
  // Perplexity and HuggingFace need keys to get past the missing-key check and reach their own
  // refusals. Anthropic has none, so it stops at that first check.
  const LlmClient client = LlmClient().with_api_key(LlmProvider::Perplexity, "pk").with_api_key(LlmProvider::HuggingFace, "hk");
  struct Case {
    EmbedOptions options;
    std::string text;
  };
  // The per-request keys show two separate checks. A key of only whitespace counts as missing,
  // while " key" is refused for its leading space and not trimmed; the message gives its length,
  // 4, and not its text. The last case has an acceptable key, so the private address alone stops
  // it.
  const std::vector<Case> cases = {
      {{.provider = LlmProvider::Anthropic}, "missing API key for provider: Anthropic"},
      {{.provider = LlmProvider::Perplexity}, "unsupported provider for model: Perplexity does not support embeddings"},
      {{.provider = LlmProvider::HuggingFace}, "unsupported provider for model: HuggingFace embedding requires a model name"},
      {{.provider = LlmProvider::OpenAI, .api_key = " \t"},
       "missing API key for provider: embed api_key is empty or whitespace-only"},
      {{.provider = LlmProvider::OpenAI, .api_key = " key"},
       "per-request api_key contains a control character or non-ASCII byte (len=4)"},
      {{.provider = LlmProvider::OpenAI, .api_key = "k", .base_url = "http://192.168.1.1"},
       "SSRF blocked: URL points to private network"},
  };
  for (const auto& c : cases) {
    const auto result = run_embed(client, {"t"}, c.options);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().to_string(), c.text);
  }
  // The model name becomes part of the HuggingFace URL path, where ".." could climb out of the
  // prefix. A single slash between owner and model, as in the earlier test, is accepted.
  const auto bad_model = run_embed(client, {"t"}, {.provider = LlmProvider::HuggingFace, .model = "../x"});
  EXPECT_EQ(bad_model.error().kind(), LlmClientError::Kind::ModelIdRejected);
}

}  // namespace
}  // namespace verided::pellix::llm
