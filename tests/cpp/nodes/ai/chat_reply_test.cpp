// The node's texts for chat replies of the wrong shape: each family names itself, every
// OpenAI-compatible provider as "OpenAI", and quotes the reply where it says what is missing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/json/reader.hpp"
#include "nodes/ai/ai_node.hpp"

namespace verided::nodes::ai {
namespace {

using core::json::Json;

Json parsed(std::string_view text) {
  auto doc = core::json::parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : Json();
}

TEST(ChatReplies, StructuralFailures) {
  const std::vector<std::tuple<LlmProvider, std::string, std::string>> rows{
      {LlmProvider::OpenAI, R"({"id": 1})", R"(OpenAI response missing 'choices' array: {"id":1})"},
      {LlmProvider::OpenAI, R"({"choices": {}})", R"(OpenAI response missing 'choices' array: {"choices":{}})"},
      {LlmProvider::Mistral, R"({"choices": []})", "OpenAI response has empty 'choices' array"},
      {LlmProvider::DeepSeek, R"({"choices": [3]})", "OpenAI response choice missing 'message'"},
      {LlmProvider::Anthropic, R"([1, 2])", "Anthropic response missing 'content' array: [1,2]"},
      {LlmProvider::Anthropic, R"({"content": "x"})", R"(Anthropic response missing 'content' array: {"content":"x"})"},
      {LlmProvider::Google, R"(null)", "Google response missing 'candidates' array: null"},
      {LlmProvider::Google, R"({"candidates": []})", "Google response has empty 'candidates' array"},
  };
  for (const auto& [provider, body, text] : rows) {
    auto reply = ai_node::decode_chat_reply(provider, parsed(body));
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error().message(), "node execution failed: " + text);
    EXPECT_EQ(reply.error().source(), nullptr);
  }
}

}  // namespace
}  // namespace verided::nodes::ai
