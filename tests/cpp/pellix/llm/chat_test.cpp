// The chat entry end to end: routing, composition, the attempt loop and decoding against
// the provider fake on loopback, the mock short-circuit, and the sampling check before all.
#include "pellix/llm/chat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "netguard/http_guard.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"
#include "support/token_client_seam.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using testing::LlmClientSeam;
using testing::LlmProviderFake;
using testing::PostureGuard;

constexpr std::string_view kKey = "sk-chat-test";

LlmRequest ask(std::string model, std::string text = "hello") {
  LlmRequest r;
  r.model = std::move(model);
  r.messages.push_back(ConversationTurn{.content = std::move(text)});
  return r;
}

Result<CompletionOutcome, LlmClientError> run(LlmClient client, LlmRequest request) {
  return async::testing::run_task(
      complete_with_receipt(std::make_shared<const LlmClient>(std::move(client)), std::move(request)));
}

class ChatEntry : public ::testing::Test {
 protected:
  PostureGuard not_required_{false};
  LlmProviderFake fake_{std::string(kKey)};
  std::shared_ptr<diag::CaptureSink> events_ = diag::CaptureSink::install();
  ~ChatEntry() override { events_->uninstall(); }

  // The provider's base names a public host; the client's HTTP client is the production
  // guarded one with its name lookup answering a public test address, which the connect
  // override dials as the fake's port. The guard still judges every name and hop.
  LlmClient fake_client(LlmProvider provider, std::string_view base_path) {
    LlmClient client =
        LlmClient().with_api_key(provider, kKey).with_base_url(provider, "http://llm.example.com" + std::string(base_path));
    return LlmClientSeam::with_http(std::move(client),
                                    testing::seam_client(netguard::guarded_client_builder(), fake_.port()));
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events_for("verided_pellix::llm::client")) out.push_back(e.message);
    return out;
  }
};

TEST_F(ChatEntry, OpenAiRoadJudgesTheUsageAndAttachesTheReceipt) {
  fake_.set_reply_text("four");
  const auto outcome = run(fake_client(LlmProvider::OpenAI, "/v1"), ask("gpt-4o", "2+2?"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->response.content, "four");
  EXPECT_EQ(outcome->response.usage, (TokenUsage{7, 3, 10}));
  ASSERT_TRUE(outcome->usage.verified());
  EXPECT_EQ(std::get<UsageVerdict::Verified>(outcome->usage.kind).receipt.attempts, 1u);
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kKey));
  auto body = core::json::parse(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("model")->as_string(), "gpt-4o");
  EXPECT_EQ(messages(), (std::vector<std::string>{"pellix.chat.start", "pellix.chat.routing", "sending LLM request",
                                                  "pellix.chat.ok"}));
}

TEST_F(ChatEntry, AnthropicAndGoogleRoadsAreNotJudged) {
  const auto anthropic = run(fake_client(LlmProvider::Anthropic, "/v1"), ask("claude-3-5-sonnet"));
  ASSERT_TRUE(anthropic) << anthropic.error().to_string();
  EXPECT_EQ(anthropic->response.content, "hello from the fake");
  EXPECT_EQ(anthropic->response.usage, (TokenUsage{7, 3, 10}));
  EXPECT_FALSE(anthropic->usage.verified());

  const auto google = run(fake_client(LlmProvider::Google, "/v1beta"), ask("gemini-2.5-flash"));
  ASSERT_TRUE(google) << google.error().to_string();
  EXPECT_EQ(google->response.content, "hello from the fake");
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/messages");
  // The key travels in the query alone.
  EXPECT_EQ(sent[1].target, "/v1beta/models/gemini-2.5-flash:generateContent?key=" + std::string(kKey));
  EXPECT_EQ(sent[1].header("x-goog-api-key"), "");
  EXPECT_EQ(sent[1].header("authorization"), "");
}

TEST_F(ChatEntry, AReplyThatDoesNotDecodeIsADeserializationErrorAndNotRetried) {
  fake_.script({LlmProviderFake::status_reply(200, R"({"choices":[]})")});
  const auto outcome = run(fake_client(LlmProvider::OpenAI, "/v1"), ask("gpt-4o"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), LlmClientError::Kind::Deserialization);
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(messages().back(), "pellix.chat.error");
}

TEST_F(ChatEntry, TheGuardStillJudgesRedirectsOfTheProviderRoad) {
  // A hop to another origin would carry the key there; to a private address it is refused too.
  fake_.script({LlmProviderFake::redirect_reply("http://10.0.0.5/v1/chat/completions"),
                LlmProviderFake::redirect_reply("http://other.example.com/v1/chat/completions")});
  LlmClient client = std::move(fake_client(LlmProvider::OpenAI, "/v1")).with_max_retries(1).with_retry_base_delay(
      std::chrono::milliseconds(1));
  const auto outcome = run(std::move(client), ask("gpt-4o"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), LlmClientError::Kind::RetriesExhausted);
  EXPECT_EQ(fake_.requests().size(), 2u);  // nothing followed either redirect
}

TEST_F(ChatEntry, LocalServerDeploymentGoesThroughTheLoopbackRoad) {
  // No seam: the client's own loopback client reaches the fake.
  auto deployment = LlmDeployment::ollama(fake_.url("/v1"));
  ASSERT_TRUE(deployment);
  LlmClient client = LlmClient::from_deployment(std::move(*deployment)).with_api_key(LlmProvider::Ollama, kKey);
  const auto outcome = run(std::move(client), ask("llama3.2"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->response.content, "hello from the fake");
  // Ollama's native chat sits at the server root, under whichever address was pasted.
  EXPECT_EQ(fake_.requests().at(0).target, "/api/chat");
}

// The second turn of a tool call: the model's call with its arguments, then the tool's result.
LlmRequest tool_turn(std::string model) {
  LlmRequest r = ask(std::move(model), "weather in Paris?");
  ConversationTurn assistant{.role = MessageRole::Assistant};
  assistant.tool_calls = std::vector<ToolCallRecord>{
      {ToolCallRequest{"call_1", "get_weather", *core::json::parse(R"({"city":"Paris"})")}, std::nullopt}};
  r.messages.push_back(std::move(assistant));
  ConversationTurn tool{.role = MessageRole::Tool};
  tool.tool_results = std::vector<ToolResult>{{"call_1", "get_weather", core::Value::from_str("21C"), false}};
  r.messages.push_back(std::move(tool));
  return r;
}

// The two roads to one Ollama server: the ollama preset under its "/v1" address, and a
// deployment of the native protocol at its root, named as no hosted preset is so that the
// deployment road is taken.
struct OllamaRoads {
  LlmDeployment preset;
  LlmDeployment native;
};
std::optional<OllamaRoads> ollama_roads(const LlmProviderFake& server) {
  auto preset = LlmDeployment::ollama(server.url("/v1"));
  auto native = LlmDeployment::ollama(server.url(""));
  if (!preset || !native) return std::nullopt;
  native->preset_name = "ollama_server";
  native->grammar = wire_grammar(WireProtocol::OllamaNative);
  return OllamaRoads{std::move(*preset), std::move(*native)};
}

// The body the chat and the streaming entry post to Docker Model Runner's
// "/v1/chat/completions" is the OpenAI one the path serves: each tool call's arguments are
// JSON text, not an object.
TEST(LocalServerToolTurn, ArgumentsGoAsTextToTheChatCompletionsPath) {
  PostureGuard not_required(false);
  LlmProviderFake keyless{std::string()};
  auto deployment = LlmDeployment::docker_model_runner_with_url(keyless.url("/v1"));
  ASSERT_TRUE(deployment);
  auto client = std::make_shared<const LlmClient>(LlmClient::from_deployment(std::move(*deployment)));
  const auto outcome = async::testing::run_task(complete_with_receipt(client, tool_turn("ai/smollm2")));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  async::testing::run_task([](std::unique_ptr<ChatStream> stream) -> async::Task<void> {
    while (co_await stream->next()) {
    }
  }(complete_stream(client, tool_turn("ai/smollm2"))));
  const auto requests = keyless.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.target, "/v1/chat/completions");
    const auto body = core::json::parse(request.body);
    ASSERT_TRUE(body) << request.body;
    const core::json::Json& assistant = body->find("messages")->as_array().at(1);
    const core::json::Json* arguments =
        assistant.find("tool_calls")->as_array().at(0).find("function")->find("arguments");
    ASSERT_NE(arguments, nullptr) << request.body;
    ASSERT_TRUE(arguments->is_string()) << request.body;
    EXPECT_EQ(core::json::parse(arguments->as_string())->dump(), R"({"city":"Paris"})");
    const core::json::Json& result = body->find("messages")->as_array().at(2);
    EXPECT_EQ(result.find("tool_call_id")->as_string(), "call_1");
    EXPECT_EQ(result.find("content")->as_string(), "21C");
    // Chat, then stream.
    EXPECT_EQ(body->find("stream") != nullptr, i == 1) << request.body;
  }
}

// An Ollama server is asked at its native "/api/chat" on both roads that reach it (the
// provider road of the ollama preset, under its "/v1" address, and the deployment road of
// an ollama_native deployment under its root), and there the body is the native one: each
// tool call's arguments are the JSON object itself, each tool result names its tool, and
// "stream" says false for a chat call and true for a streamed one.
TEST(LocalServerToolTurn, TheNativeProtocolPostsObjectArgumentsToApiChat) {
  PostureGuard not_required(false);
  LlmProviderFake keyless{std::string()};
  auto roads = ollama_roads(keyless);
  ASSERT_TRUE(roads);
  const std::shared_ptr<const LlmClient> clients[] = {
      std::make_shared<const LlmClient>(LlmClient::from_deployment(std::move(roads->preset))),
      std::make_shared<const LlmClient>(LlmClientSeam::with_http(
          LlmClient().with_max_retries(0).with_deployment(std::move(roads->native)), testing::build_client()))};
  for (const auto& client : clients) {
    const auto outcome = async::testing::run_task(complete_with_receipt(client, tool_turn("llama3.2")));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->response.content, "hello from the fake");
    async::testing::run_task([](std::unique_ptr<ChatStream> stream) -> async::Task<void> {
      while (co_await stream->next()) {
      }
    }(complete_stream(client, tool_turn("llama3.2"))));
  }
  const auto requests = keyless.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.target, "/api/chat");
    const auto body = core::json::parse(request.body);
    ASSERT_TRUE(body) << request.body;
    const core::json::Json& assistant = body->find("messages")->as_array().at(1);
    const core::json::Json* arguments =
        assistant.find("tool_calls")->as_array().at(0).find("function")->find("arguments");
    ASSERT_NE(arguments, nullptr) << request.body;
    EXPECT_EQ(arguments->dump(), R"({"city":"Paris"})") << request.body;
    const core::json::Json& result = body->find("messages")->as_array().at(2);
    EXPECT_EQ(result.dump(), R"({"content":"21C","role":"tool","tool_name":"get_weather"})");
    EXPECT_EQ(body->find("stream")->dump(), i % 2 == 1 ? "true" : "false") << request.body;
  }
}

TEST(LocalServerWithoutKey, ChatAndStreamlessRoadsSendNoCredential) {
  PostureGuard not_required(false);
  LlmProviderFake keyless{std::string()};
  for (const LlmProvider provider : {LlmProvider::Ollama, LlmProvider::Docker}) {
    auto deployment = provider == LlmProvider::Ollama ? LlmDeployment::ollama(keyless.url("/v1"))
                                                      : LlmDeployment::docker_model_runner_with_url(keyless.url("/v1"));
    ASSERT_TRUE(deployment);
    const std::string model = provider == LlmProvider::Ollama ? "llama3.2" : "ai/smollm2";
    const auto outcome = run(LlmClient::from_deployment(std::move(*deployment)), ask(model));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->response.content, "hello from the fake");
  }
  ASSERT_EQ(keyless.requests().size(), 2u);
  for (const auto& request : keyless.requests()) EXPECT_FALSE(request.has_header("authorization"));
}

TEST_F(ChatEntry, SamplingIsCheckedFirstAndTheMockMakesNoTraffic) {
  const double inf = std::numeric_limits<double>::infinity();
  LlmRequest bad = ask("gpt-4o");
  bad.frequency_penalty = inf;
  bad.presence_penalty = inf;
  const auto refused = run(fake_client(LlmProvider::OpenAI, "/v1"), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "sampling field 'frequency_penalty' must be finite, got inf");

  PostureGuard required(true);
  auto mock = std::make_shared<MockLlmProvider>();
  LlmRequest nan_temperature = ask("gpt-4o");
  nan_temperature.temperature = std::nan("");
  EXPECT_EQ(run(LlmClient::with_mock(mock), nan_temperature).error().kind(), LlmClientError::Kind::NonFiniteSampling);
  EXPECT_EQ(mock->call_count(), 0u);
  EXPECT_TRUE(messages().empty());

  const auto mocked = run(LlmClient::with_mock(mock), ask("gpt-4o", "ping"));
  ASSERT_TRUE(mocked);
  EXPECT_EQ(mocked->response.content, "Mock response");
  EXPECT_FALSE(mocked->usage.verified());
  EXPECT_EQ(*mock->last_prompt(), std::optional<std::string>("ping"));
  EXPECT_EQ(messages(), (std::vector<std::string>{"mock LLM provider: returning mock response", "pellix.chat.ok"}));
  EXPECT_TRUE(fake_.requests().empty());
}

// The recorder slot is process-wide and cannot be reset: the metrics case runs in a fresh
// process of its own.
// What the metrics case leaves missing, or nothing.
std::string chat_metrics_case() {
  auto recorder = observability::MetricsRecorder::create({});
  observability::install_global(recorder);
  PostureGuard not_required(false);
  LlmProviderFake fake{std::string(kKey)};
  // A reply cut off by the length limit, then a refusal.
  fake.script({LlmProviderFake::status_reply(200, R"({"choices":[{"finish_reason":"length","message":{"content":"x"}}]})"),
               LlmProviderFake::status_reply(404, "{}")});
  LlmClient client = LlmClient().with_api_key(LlmProvider::OpenAI, kKey).with_base_url(LlmProvider::OpenAI, fake.url("/v1"));
  auto shared = std::make_shared<const LlmClient>(LlmClientSeam::with_http(std::move(client), testing::build_client()));
  (void)async::testing::run_task(complete(shared, ask("gpt-4o")));
  (void)async::testing::run_task(complete(shared, ask("gpt-4o")));
  auto mocked = std::make_shared<const LlmClient>(LlmClient::with_mock(std::make_shared<MockLlmProvider>()));
  (void)async::testing::run_task(complete(mocked, ask("my-model")));
  const std::string text = recorder->render();
  const std::vector<std::string> lines = {
      R"(verided_llm_requests_total{provider="openai",model="gpt-4o"} 2)",
      R"(verided_llm_errors_total{provider="openai",model="gpt-4o"} 1)",
      R"(verided_llm_request_duration_seconds_count{provider="openai",model="gpt-4o",finish_reason="max_iterations"} 1)",
      R"(verided_llm_request_duration_seconds_count{provider="openai",model="gpt-4o",finish_reason="error"} 1)",
      R"(verided_llm_requests_total{provider="mock",model="my-model"} 1)",
  };
  for (const auto& line : lines) {
    if (text.find(line + "\n") == std::string::npos) return "missing " + line + " in\n" + text;
  }
  return {};
}

// The recorder slot is process-wide and cannot be reset: the metrics case runs in a fresh
// process of its own.
TEST(ChatEntryMetrics, MockSuccessFailureAndLengthCutAreCountedByLabel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string missing = chat_metrics_case();
        if (!missing.empty()) std::fprintf(stderr, "%s\n", missing.c_str());
        std::_Exit(missing.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProviderLabel, LowerCaseNamesAndUnknown) {
  EXPECT_EQ(provider_label(std::nullopt), "unknown");
  EXPECT_EQ(provider_label(LlmProvider::HuggingFace), "huggingface");
  EXPECT_EQ(provider_label(LlmProvider::DeepSeek), "deepseek");
}

}  // namespace
}  // namespace verided::pellix::llm

namespace verided::pellix::llm {
namespace {

Result<CompletionOutcome, LlmClientError> run_shared(const std::shared_ptr<const LlmClient>& client,
                                                     LlmRequest request) {
  return async::testing::run_task(complete_with_receipt(client, std::move(request)));
}

// The items of a stream, errors as their text.
std::vector<std::string> stream_texts(const std::shared_ptr<const LlmClient>& client, LlmRequest request) {
  return async::testing::run_task(
      [](std::unique_ptr<ChatStream> stream) -> async::Task<std::vector<std::string>> {
        std::vector<std::string> items;
        while (auto item = co_await stream->next()) {
          if (const auto* error = std::get_if<LlmClientError>(&*item)) items.push_back(error->to_string());
        }
        co_return items;
      }(complete_stream(client, std::move(request))));
}

// An option a wire has no form for would be left out of the body and the reply would answer
// another request: both entries refuse it before anything is sent, on the provider and the
// deployment road, and say which option the wire cannot honour.
TEST(UnsentOptions, AnOptionTheWireCannotSendIsRefusedBeforeSending) {
  PostureGuard not_required(false);
  LlmProviderFake keyless{std::string()};
  auto roads = ollama_roads(keyless);
  ASSERT_TRUE(roads);
  const auto ollama = std::make_shared<const LlmClient>(LlmClient::from_deployment(std::move(roads->preset)));
  const auto deployed = std::make_shared<const LlmClient>(LlmClient().with_deployment(std::move(roads->native)));
  auto hosted = [&](LlmProvider provider) {
    return std::make_shared<const LlmClient>(
        LlmClient().with_api_key(provider, kKey).with_base_url(provider, keyless.url("/v1")));
  };
  struct Case {
    std::shared_ptr<const LlmClient> client;
    std::string model;
    void (*set)(LlmRequest&);
    std::string refusal;
  };
  const std::string tail = ": its wire has no form for it; the request was not sent";
  const Case cases[] = {
      {ollama, "llama3.2", [](LlmRequest& r) { r.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}}; },
       R"(provider Ollama cannot honour tool_choice "required")" + tail},
      {ollama, "llama3.2", [](LlmRequest& r) { r.tool_choice = ToolChoice{ToolChoice::Kind::Function, "weather"}; },
       R"(provider Ollama cannot honour tool_choice "function")" + tail},
      {deployed, "llama3.2", [](LlmRequest& r) { r.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}}; },
       R"(provider ollama_server cannot honour tool_choice "required")" + tail},
      {deployed, "llama3.2", [](LlmRequest& r) { r.logit_bias = std::map<std::string, std::int32_t>{{"1", 5}}; },
       "provider ollama_server cannot honour logit_bias" + tail},
      {hosted(LlmProvider::Anthropic), "claude-3-5-haiku",
       [](LlmRequest& r) { r.logit_bias = std::map<std::string, std::int32_t>{{"1", 5}}; },
       "provider Anthropic cannot honour logit_bias" + tail},
      {hosted(LlmProvider::Google), "gemini-2.0-flash",
       [](LlmRequest& r) { r.logit_bias = std::map<std::string, std::int32_t>{{"1", 5}}; },
       "provider Google cannot honour logit_bias" + tail},
  };
  for (const Case& c : cases) {
    LlmRequest request = ask(c.model);
    c.set(request);
    const auto outcome = run_shared(c.client, request);
    ASSERT_FALSE(outcome) << c.refusal;
    EXPECT_EQ(outcome.error().kind(), LlmClientError::Kind::UnsupportedOption);
    EXPECT_EQ(outcome.error().to_string(), c.refusal);
    EXPECT_EQ(stream_texts(c.client, request), std::vector<std::string>{c.refusal});
  }
  EXPECT_TRUE(keyless.requests().empty());

  // What the native wire can say goes out: an automatic tool choice, an empty bias map, and
  // the sampling hints (a seed goes under "options").
  LlmRequest honoured = ask("llama3.2");
  honoured.tool_choice = ToolChoice{ToolChoice::Kind::Auto, {}};
  honoured.logit_bias = std::map<std::string, std::int32_t>{};
  honoured.seed = 42;
  const auto sent = run_shared(ollama, honoured);
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(keyless.requests().size(), 1u);
}

}  // namespace
}  // namespace verided::pellix::llm
