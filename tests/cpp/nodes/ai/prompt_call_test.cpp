// The prompt-and-parse call against the fake provider: the request form of every provider,
// the reply paths, each failure text with or without its source, refused redirects and
// keys that cannot be headers; and the cutting of JSON out of replies.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/ai/prompt_node_fixture.hpp"
#include "support/run_task.hpp"

namespace verided::nodes::ai {
namespace {

using test_support::kPromptKey;
using verided::testing::LlmProviderFake;
using verided::testing::ServerReply;
namespace cn = classification_node;

class PromptCallTest : public test_support::PromptNodeTest {
 protected:
  Result<std::string, workflow::NodeError> call(LlmProvider provider, std::string model,
                                                std::optional<double> temperature = std::nullopt,
                                                std::string key = kPromptKey,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto client = ai_node::build_client(timeout, ai_node::RedirectStrength::CredentialGuarded, true);
    EXPECT_TRUE(client);
    return async::testing::run_task(cn::call_llm(*client, provider, std::move(key),
                                                 ai_node::provider_base_url(fake_urls(), provider), std::move(model),
                                                 {{"system", "S1"}, {"user", "U"}, {"system", "S2"}}, temperature));
  }
};

std::string message_of(const Result<std::string, workflow::NodeError>& r) {
  return r ? "<ok>" : r.error().message();
}

TEST_F(PromptCallTest, EachProviderGetsItsFamilysRequestAndTheReplyTextComesBackUnchanged) {
  struct Row {
    LlmProvider provider;
    std::string model;
    std::string target;
    std::string auth_header;
    std::string auth_value;
    std::string body;
  };
  const std::string bearer = fmt::format("Bearer {}", kPromptKey);
  auto openai_body = [](std::string_view model) {
    return fmt::format(
        R"({{"messages":[{{"content":"S1","role":"system"}},{{"content":"U","role":"user"}},{{"content":"S2","role":"system"}}],"model":"{}","temperature":0.0}})",
        model);
  };
  const std::vector<Row> rows{
      {LlmProvider::OpenAI, "gpt-4o", "/v1/chat/completions", "authorization", bearer, openai_body("gpt-4o")},
      {LlmProvider::Anthropic, "Claude-3", "/v1/messages", "x-api-key", kPromptKey,
       R"({"max_tokens":4096,"messages":[{"content":"U","role":"user"}],"model":"Claude-3","system":"S1\nS2","temperature":0.0})"},
      {LlmProvider::Google, "gemini-1.5 pro", "/v1beta/models/gemini-1.5%20pro:generateContent", "x-goog-api-key",
       kPromptKey,
       R"({"contents":[{"parts":[{"text":"U"}],"role":"user"}],"generationConfig":{"temperature":0.0},"systemInstruction":{"parts":[{"text":"S1\nS2"}]}})"},
      {LlmProvider::Mistral, "mistral-large", "/v1/chat/completions", "authorization", bearer,
       openai_body("mistral-large")},
      {LlmProvider::Cohere, "command-r", "/v1/chat/completions", "authorization", bearer, openai_body("command-r")},
      {LlmProvider::DeepSeek, "deepseek-chat", "/chat/completions", "authorization", bearer,
       openai_body("deepseek-chat")},
  };
  fake_.set_reply_text("  {\"a\": 1}\n");
  for (const Row& row : rows) {
    auto reply = call(row.provider, row.model);
    ASSERT_TRUE(reply) << row.model << ": " << message_of(reply);
    EXPECT_EQ(*reply, "  {\"a\": 1}\n") << "not trimmed";
    const auto request = fake_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, row.target) << row.model;
    EXPECT_EQ(request.header(row.auth_header), row.auth_value) << row.model;
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.body, row.body) << row.model;
  }
}

// The text-analysis call judges the reply's ending as every road does: a filtered, refused
// or failed reply is no text to parse, however well it reads as JSON; a length cut is text.
TEST_F(PromptCallTest, ARepliesEndingIsJudgedBeforeItsText) {
  struct Row {
    LlmProvider provider;
    std::string model;
    std::string reply;
    std::string error;  // a part of the failure; empty for text
  };
  const std::vector<Row> rows{
      {LlmProvider::OpenAI, "gpt-4o",
       R"({"choices":[{"message":{"content":"{\"label\":\"spam\"}"},"finish_reason":"content_filter"}]})",
       "OpenAI reply holds no answer: the model's answer was withheld by the provider"},
      {LlmProvider::OpenAI, "gpt-4o",
       R"({"choices":[{"message":{"content":"{\"label\":\"spam\"}"},"finish_reason":"length"}]})", ""},
      {LlmProvider::Anthropic, "claude-3-haiku",
       R"({"content":[{"type":"text","text":"{\"label\":\"spam\"}"}],"stop_reason":"refusal"})",
       "reply holds no answer: the model's answer was withheld by the provider (finish reason \"refusal\")"},
      {LlmProvider::Google, "gemini-1.5-pro",
       R"({"candidates":[{"content":{"parts":[{"text":"{\"label\":\"spam\"}"}]},"finishReason":"SAFETY"}]})",
       "withheld by the provider"},
  };
  for (const Row& row : rows) {
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto reply = call(row.provider, row.model);
    if (row.error.empty()) {
      ASSERT_TRUE(reply) << row.reply << ": " << message_of(reply);
      EXPECT_EQ(*reply, "{\"label\":\"spam\"}");
    } else {
      EXPECT_NE(message_of(reply).find(row.error), std::string::npos) << message_of(reply);
    }
  }
}

TEST_F(PromptCallTest, TemperatureAsConfiguredOrNullWhenNotFinite) {
  const std::vector<std::pair<std::optional<double>, std::string>> rows{
      {0.7, "0.7"}, {std::nan(""), "null"}, {INFINITY, "null"}};
  for (const auto& [temperature, written] : rows) {
    ASSERT_TRUE(call(LlmProvider::OpenAI, "gpt-4o", temperature));
    EXPECT_NE(fake_.requests().back().body.find(fmt::format("\"temperature\":{}", written)), std::string::npos)
        << fake_.requests().back().body;
    ASSERT_TRUE(call(LlmProvider::Google, "gemini-pro", temperature));
    EXPECT_NE(fake_.requests().back().body.find(fmt::format("{{\"temperature\":{}}}", written)), std::string::npos)
        << fake_.requests().back().body;
  }
}

TEST_F(PromptCallTest, RepliesThatFailTheCall) {
  struct Row {
    std::string name;
    LlmProvider provider;
    ServerReply reply;
    std::string message;
    bool has_source;
  };
  const std::string page = "<html>" + std::string(1994, 'x');
  const std::vector<Row> rows{
      {"an error status with a long page", LlmProvider::OpenAI, LlmProviderFake::text_reply(503, page),
       "classification LLM API returned error status 503 Service Unavailable: " + page.substr(0, 500), false},
      {"an error status with a JSON body", LlmProvider::Anthropic,
       LlmProviderFake::status_reply(429, R"({"error":"slow"})"),
       R"(classification LLM API returned error status 429 Too Many Requests: {"error":"slow"})", false},
      {"a body that is not JSON", LlmProvider::OpenAI, LlmProviderFake::text_reply(200, "not json"),
       "classification LLM API returned invalid JSON: ", true},
      {"no choices", LlmProvider::OpenAI, LlmProviderFake::status_reply(200, R"({"choices":[]})"),
       R"(classification LLM returned empty content. Full response: {"choices":[]})", false},
      {"null content", LlmProvider::Mistral,
       LlmProviderFake::status_reply(200, R"({"choices":[{"message":{"content":null}}]})"),
       R"(classification LLM returned empty content. Full response: {"choices":[{"message":{"content":null}}]})", false},
      {"empty content", LlmProvider::OpenAI,
       LlmProviderFake::status_reply(200, R"({"choices":[{"message":{"content":""}}]})"),
       R"(classification LLM returned empty content. Full response: {"choices":[{"message":{"content":""}}]})", false},
      {"a first block that is not text", LlmProvider::Anthropic,
       LlmProviderFake::status_reply(200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"{}"}]})"),
       R"(classification LLM returned empty content. Full response: {"content":[{"type":"tool_use"},{"type":"text","text":"{}"}]})",
       false},
      {"no parts", LlmProvider::Google,
       LlmProviderFake::status_reply(200, R"({"candidates":[{"content":{"parts":[]}}]})"),
       R"(classification LLM returned empty content. Full response: {"candidates":[{"content":{"parts":[]}}]})", false},
  };
  for (const Row& row : rows) {
    fake_.script({row.reply});
    auto reply = call(row.provider, "some-model");
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().message().rfind("node execution failed: " + row.message, 0), 0u)
        << row.name << ": " << reply.error().message();
    if (row.name.starts_with("an error")) {
      EXPECT_EQ(reply.error().message(), "node execution failed: " + row.message);
    }
    EXPECT_EQ(reply.error().source() != nullptr, row.has_source) << row.name;
  }
}

TEST_F(PromptCallTest, TransportFailuresCarryTheirSourceAndRedirectsAreNotFollowed) {
  const std::vector<std::pair<std::string, std::string>> redirects{
      {fmt::format("http://api.elsewhere.test:{}/v1/chat/completions", fake_.port()),
       "target leaves the origin the credential header was sent to"},
      {fake_.url("/v1/chat/completions"), "target is a private network address"},
  };
  for (const auto& [location, reason] : redirects) {
    const auto before = fake_.requests().size();
    fake_.script({LlmProviderFake::redirect_reply(location)});
    auto reply = call(LlmProvider::OpenAI, "gpt-4o");
    const std::string message = message_of(reply);
    EXPECT_EQ(message.rfind("node execution failed: classification LLM API request failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("redirect refused: " + reason), std::string::npos) << message;
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().source(), nullptr);
    EXPECT_EQ(fake_.requests().size(), before + 1);
  }

  // A time-out while the body arrives is a read failure, not a Timeout.
  ServerReply trickle{200, {{"Content-Type", "application/json"}}, ""};
  trickle.chunks = {"{", "}"};
  trickle.chunk_delay = std::chrono::milliseconds(1000);
  fake_.script({trickle});
  auto reply = call(LlmProvider::OpenAI, "gpt-4o", std::nullopt, kPromptKey, std::chrono::milliseconds(100));
  EXPECT_EQ(message_of(reply).rfind("node execution failed: failed to read classification LLM API response: ", 0), 0u)
      << message_of(reply);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is<workflow::node_errors::ExecutionFailed>());
  EXPECT_NE(reply.error().source(), nullptr);
}

TEST_F(PromptCallTest, AKeyThatCannotBeAHeaderIsRefusedBeforeSending) {
  const std::vector<std::pair<LlmProvider, std::string>> rows{
      {LlmProvider::OpenAI, "invalid API key header: failed to parse header value"},
      {LlmProvider::Anthropic, "invalid API key header: failed to parse header value"},
      {LlmProvider::Google, "invalid x-goog-api-key header: failed to parse header value"},
  };
  for (const auto& [provider, message] : rows) {
    auto reply = call(provider, "m", std::nullopt, fmt::format("{}\x7f", kPromptKey));
    EXPECT_EQ(message_of(reply), "node execution failed: " + message);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().source(), nullptr);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST(PromptExtractJson, CutsTheObjectOutOfTheReply) {
  const std::string x = R"({"label": "a"})";
  const std::string y = R"({"label": "b"})";
  const std::vector<std::pair<std::string, std::string>> rows{
      {" \n" + x + "\t ", x},
      {x + " That is my answer.", x + " That is my answer."},
      {"Here you are:\n```json\n" + x + "\n```", x},
      {"Here you are:\n```\n" + x + "\n```\nbye", x},
      {"```JSON\n" + x + "\n```", x},
      {"```json" + x, x},
      {"Two: " + x + " and " + y + " done", x + " and " + y},
      {"\u3000```json  " + x + "  ```\u3000", x},
      {"no braces } here {", ""},
      {"nothing at all", ""},
  };
  for (const auto& [reply, expected] : rows) {
    auto extracted = cn::extract_json(reply);
    if (expected.empty()) {
      ASSERT_FALSE(extracted) << reply;
      EXPECT_EQ(extracted.error().message(),
                "node execution failed: could not extract JSON from classification response: " +
                    std::string(core::utf8::trim_white_space(reply)));
      EXPECT_EQ(extracted.error().source(), nullptr);
    } else {
      EXPECT_EQ(extracted.value_or("<failed>"), expected) << reply;
    }
  }
  // The excerpt of a long reply stops at 500 bytes without splitting a character.
  std::string accented = "a";
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  auto failed = cn::extract_json(accented);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "node execution failed: could not extract JSON from classification response: " +
                                          accented.substr(0, 499));
}

}  // namespace
}  // namespace verided::nodes::ai
