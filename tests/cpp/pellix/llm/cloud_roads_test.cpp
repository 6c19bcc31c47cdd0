// The cloud deployment roads end to end: Azure OpenAI, Bedrock (bearer token, SigV4 checked by
// the fake's own signer, event-stream replies) and Vertex (publisher Claude and Gemini), each
// over https under its real host name. The client's HTTP client is the production guarded one
// whose name lookup answers a public test address, dialled as the fake's loopback port; the
// fake's certificate is trusted for the real name.
#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/aws_sigv4.hpp"
#include "pellix/llm/azure_entra.hpp"
#include "pellix/llm/chat.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/deployment/presets.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/event_stream_frames.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"
#include "support/sigv4_reference.hpp"
#include "support/token_client_seam.hpp"

namespace verided::pellix::llm {
namespace {

using testing::LlmProviderFake;
using testing::ServerReply;

// A fixed bearer token, as a minted one would be applied.
class FixedBearer final : public AuthStrategy {
 public:
  // The request is taken by value, so the coroutine frame owns it and it stays valid if the
  // caller's object is gone before the task runs.
  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    request.headers.add("authorization", "Bearer ya29.test-token");
    co_return request;
  }
  // Reports the metadata strategy's name although no token is fetched. The returned view points at
  // a literal, so it outlives the object.
  std::string_view auth_strategy_kind() const override { return "gcp_metadata"; }
};

// One fake per host name: its certificate names that host.
struct CloudFake {
  // The host must equal the one the deployment will build, because the certificate is issued for
  // that name and the client connects under it.
  explicit CloudFake(const std::string& host)
      : identity(testing::make_self_signed(host)), fake("unused", &identity) {}

  // Sets the deployment first, then swaps in the guarded HTTP client, aimed at the fake's port and
  // trusting its certificate. Each call makes a new client on the same fake, so requests from
  // several clients collect in one list in call order.
  std::shared_ptr<const LlmClient> client_with(LlmDeployment deployment) {
    // With no retries, a failed call surfaces at once instead of consuming the reply scripted for
    // the next call, and the request counts in the tests stay exact.
    LlmClient client = LlmClient().with_deployment(std::move(deployment)).with_max_retries(0);
    return std::make_shared<const LlmClient>(testing::LlmClientSeam::with_http(
        std::move(client), testing::seam_client(netguard::guarded_client_builder(), fake.port(), &identity.cert_pem)));
  }

  // Must stay declared before fake: members are constructed in declaration order, and the fake's
  // constructor receives this object's address.
  testing::TlsIdentity identity;
  LlmProviderFake fake;
};

LlmRequest cloud_ask(std::string model) {
  LlmRequest r;
  r.model = std::move(model);
  r.messages.push_back(ConversationTurn{.content = "hi"});
  return r;
}

// Runs the coroutine to its end before returning, so replies have to be scripted before this is
// called.
Result<CompletionOutcome, LlmClientError> chat(std::shared_ptr<const LlmClient> client, LlmRequest request) {
  return async::testing::run_task(complete_with_receipt(std::move(client), std::move(request)));
}

// The body must be valid JSON, since the parse result is dereferenced directly.
core::json::Json body_of(const testing::ServerRequest& request) { return *core::json::parse(request.body); }

TEST(CloudRoads, AzureOpenAiWithAnApiKey) {
  // A named local, so the guard lives until the test returns and covers the chat call.
  testing::PostureGuard not_required(false);
  CloudFake azure("my-resource.openai.azure.com");
  auto auth = azure::azure_entra_auth(azure::ApiKeyMode{core::SecretText("az-key-123")});
  ASSERT_TRUE(auth);
  // The resource name becomes the first label of the host, so it has to match the certificate's
  // name above. The deployment name becomes a path segment, as the target check below shows.
  auto deployment = LlmDeployment::azure_openai("my-resource", "gpt-4o-dep", *auth);
  ASSERT_TRUE(deployment) << deployment.error().to_string();
  azure.fake.script({LlmProviderFake::status_reply(200, LlmProviderFake::openai_success("from azure", 5, 2))});
  const auto outcome = chat(azure.client_with(std::move(*deployment)), cloud_ask("gpt-4o-dep"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->response.content, "from azure");
  const auto sent = azure.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/openai/deployments/gpt-4o-dep/chat/completions?api-version=2024-10-21");
  // The key travels bare in the api-key header, not as a bearer token. The host header below
  // carries the real Azure name although the connection goes to a loopback port.
  EXPECT_EQ(sent[0].header("api-key"), "az-key-123");
  EXPECT_EQ(sent[0].header("host"), "my-resource.openai.azure.com");
}

TEST(CloudRoads, BedrockClaudeWithABearerTokenAndWithSigV4) {
  testing::PostureGuard not_required(false);
  CloudFake bedrock("bedrock-runtime.us-east-1.amazonaws.com");
  auto bearer = LlmDeployment::bedrock_claude("us-east-1", core::SecretText("bedrock-bearer-abc"));
  ASSERT_TRUE(bearer) << bearer.error().to_string();
  // Copied now because bearer is moved into the client below, and the signed deployment needs the
  // same grammar.
  const auto grammar = bearer->grammar;
  // Replies are used in order: the bearer call gets "claude says" and the signed call gets
  // "signed", so each content check also shows which call was answered.
  bedrock.fake.script({LlmProviderFake::status_reply(200, LlmProviderFake::anthropic_success("claude says", 3, 4)),
                       LlmProviderFake::status_reply(200, LlmProviderFake::anthropic_success("signed", 3, 4))});
  const auto with_bearer = chat(bedrock.client_with(std::move(*bearer)), cloud_ask("claude-sonnet-4-6"));
  ASSERT_TRUE(with_bearer) << with_bearer.error().to_string();
  EXPECT_EQ(with_bearer->response.content, "claude says");

  AwsCredentials credentials{core::SecretText("AKIDEXAMPLE"), core::SecretText("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                             std::nullopt};
  auto signer = bedrock_sigv4_auth("us-east-1", std::move(credentials));
  ASSERT_TRUE(signer);
  auto signed_deployment = LlmDeployment::bedrock_sigv4("bedrock_claude", WireProtocol::AnthropicMessages, grammar,
                                                        "us-east-1", BedrockAuth{BedrockAuth::SigV4{*signer}});
  ASSERT_TRUE(signed_deployment) << signed_deployment.error().to_string();
  const auto with_sigv4 = chat(bedrock.client_with(std::move(*signed_deployment)), cloud_ask("claude-sonnet-4-6"));
  ASSERT_TRUE(with_sigv4) << with_sigv4.error().to_string();
  EXPECT_EQ(with_sigv4->response.content, "signed");

  const auto sent = bedrock.fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Both ways of authenticating must give the same path and body shape. The short name
  // claude-sonnet-4-6 is expanded to Bedrock's id and placed in the path, so the body carries
  // anthropic_version and no model field.
  for (const auto& request : sent) {
    EXPECT_EQ(request.target, "/model/anthropic.claude-sonnet-4-6-v1:0/invoke");
    const auto body = body_of(request);
    EXPECT_EQ(body.find("anthropic_version")->as_string(), "bedrock-2023-05-31");
    EXPECT_EQ(body.find("model"), nullptr);
  }
  EXPECT_EQ(sent[0].header("authorization"), "Bearer bedrock-bearer-abc");
  // Rebuilds the request as it arrived and checks the signature with the same key, region and
  // service. nullopt means no refusal; a method, path or body altered after signing would no
  // longer match.
  const testing::SigV4Received received{sent[1].method, sent[1].target, sent[1].headers, sent[1].body};
  EXPECT_EQ(testing::sigv4_refusal(received, {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                                              "bedrock"}),
            std::nullopt);
}

TEST(CloudRoads, BedrockStreamsEventStreamFrames) {
  testing::PostureGuard not_required(false);
  CloudFake bedrock("bedrock-runtime.us-east-1.amazonaws.com");
  auto deployment = LlmDeployment::bedrock_claude("us-east-1", core::SecretText("bedrock-bearer-abc"));
  ASSERT_TRUE(deployment);
  namespace frames = testing::event_stream;
  // Wraps one text delta in a binary frame. The text is pasted into the JSON without escaping, so
  // it must not contain quotes or backslashes.
  auto delta = [](std::string text) {
    return frames::frame(frames::event_payload(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" +
                                               text + R"("}})"));
  };
  // Two frames are sent as one body, so the client has to find the frame boundary itself to yield
  // "Hel" and then "lo".
  bedrock.fake.script({ServerReply{200, {{"Content-Type", "application/vnd.amazon.eventstream"}}, delta("Hel") + delta("lo")}});
  auto stream = complete_stream(bedrock.client_with(std::move(*deployment)), cloud_ask("claude-sonnet-4-6"));
  std::string text;
  // next() gives an empty result at the end of the stream. Before that an item holds either text
  // or an error, and an error stops the test with its message.
  while (auto item = async::testing::run_task(stream->next())) {
    ASSERT_TRUE(std::holds_alternative<std::string>(*item)) << std::get<LlmClientError>(*item).to_string();
    text += std::get<std::string>(*item);
  }
  EXPECT_EQ(text, "Hello");
  // Streaming uses a different path suffix from the plain invoke call. at(0) throws if nothing was
  // sent, where an index would be undefined behaviour.
  EXPECT_EQ(bedrock.fake.requests().at(0).target, "/model/anthropic.claude-sonnet-4-6-v1:0/invoke-with-response-stream");
}

TEST(CloudRoads, VertexPublisherClaudeAndGemini) {
  testing::PostureGuard not_required(false);
  CloudFake vertex("us-central1-aiplatform.googleapis.com");
  // One strategy object is shared by both deployments, so both requests must carry the same token,
  // which the last loop checks.
  auto auth = std::make_shared<FixedBearer>();
  auto claude = LlmDeployment::vertex_claude("my-project", "us-central1", auth);
  auto gemini = LlmDeployment::vertex_gemini("my-project", "us-central1", auth);
  ASSERT_TRUE(claude) << claude.error().to_string();
  ASSERT_TRUE(gemini) << gemini.error().to_string();
  // The two replies have different formats, so the order must match the calls: the Anthropic body
  // first, then the Google one.
  vertex.fake.script({LlmProviderFake::status_reply(200, LlmProviderFake::anthropic_success("vertex claude", 1, 1)),
                      LlmProviderFake::status_reply(200, LlmProviderFake::google_success("vertex gemini", 1, 1))});
  const auto from_claude = chat(vertex.client_with(std::move(*claude)), cloud_ask("claude-opus-4-8-preview"));
  ASSERT_TRUE(from_claude) << from_claude.error().to_string();
  EXPECT_EQ(from_claude->response.content, "vertex claude");
  const auto from_gemini = chat(vertex.client_with(std::move(*gemini)), cloud_ask("gemini-2.0-flash"));
  ASSERT_TRUE(from_gemini) << from_gemini.error().to_string();
  EXPECT_EQ(from_gemini->response.content, "vertex gemini");

  const auto sent = vertex.fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The Claude id goes into the path unchanged and ends in rawPredict, while gemini-2.0-flash
  // gains the suffix -001 below and ends in generateContent.
  EXPECT_EQ(sent[0].target,
            "/v1/projects/my-project/locations/us-central1/publishers/anthropic/models/claude-opus-4-8-preview:rawPredict");
  EXPECT_EQ(body_of(sent[0]).find("anthropic_version")->as_string(), "vertex-2023-10-16");
  EXPECT_EQ(sent[1].target,
            "/v1/projects/my-project/locations/us-central1/publishers/google/models/gemini-2.0-flash-001:generateContent");
  for (const auto& request : sent) EXPECT_EQ(request.header("authorization"), "Bearer ya29.test-token");
}

}  // namespace
}  // namespace verided::pellix::llm
