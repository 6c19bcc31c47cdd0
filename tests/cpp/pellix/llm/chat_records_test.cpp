// The names the chat records show in errors, events and metric labels.
#include "pellix/llm/chat_records.hpp"

#include <gtest/gtest.h>

namespace verided::pellix::llm {
namespace {

TEST(ChatRecords, ProviderDisplayNamesFollowTheEnumeration) {
  const std::pair<LlmProvider, std::string_view> cases[] = {
      {LlmProvider::OpenAI, "OpenAI"},       {LlmProvider::Anthropic, "Anthropic"},
      {LlmProvider::Google, "Google"},       {LlmProvider::Mistral, "Mistral"},
      {LlmProvider::Cohere, "Cohere"},       {LlmProvider::Ollama, "Ollama"},
      {LlmProvider::HuggingFace, "HuggingFace"}, {LlmProvider::Perplexity, "Perplexity"},
      {LlmProvider::Docker, "Docker"},       {LlmProvider::DeepSeek, "DeepSeek"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
    EXPECT_EQ(to_string(cases[i].first), cases[i].second);
  }
}

TEST(ChatRecords, FinishReasonLabelsAndDefaultVerdict) {
  EXPECT_EQ(to_string(FinishReason::Continue), "continue");
  EXPECT_EQ(to_string(FinishReason::Stop), "stop");
  EXPECT_EQ(to_string(FinishReason::ToolCall), "tool_call");
  EXPECT_EQ(to_string(FinishReason::MaxIterations), "max_iterations");
  // A verdict nobody filled in must not pass for a checked one.
  CompletionOutcome outcome;
  EXPECT_FALSE(outcome.usage.verified());
  EXPECT_EQ(std::get<UsageVerdict::Unverified>(outcome.usage.kind).reason, UnverifiedReason::NotChecked);
}

}  // namespace
}  // namespace verided::pellix::llm
