// The records of one chat completion: the provider enumeration of the client, and the
// request, response, usage and outcome records of the LLM wire (named here too, so the
// agent framework and its bindings keep one spelling for them).
//
// Plain values, safe to move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm/chat_records.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::llm {

// The providers the client speaks to directly; the values key the client's per-provider
// tables.
enum class LlmProvider : std::uint8_t {
  OpenAI,
  Anthropic,
  Google,
  Mistral,
  Cohere,
  Ollama,
  HuggingFace,
  Perplexity,
  Docker,
  DeepSeek,
};
inline constexpr std::size_t kProviderCount = 10;
// The display name ("OpenAI", "HuggingFace"): what errors, listings and events show.
std::string_view to_string(LlmProvider provider);
// The debug name: the member's own spelling, which differs from the display name for
// OpenAi alone ("OpenAi").
std::string_view debug_name(LlmProvider provider);
// The model servers that run on the operator's own machine (Ollama, Docker Model Runner):
// they are reached without a credential, so a missing key is no error for them.
constexpr bool is_local_server(LlmProvider provider) {
  return provider == LlmProvider::Ollama || provider == LlmProvider::Docker;
}

using ::verided::llm::ToolDef;
using ::verided::llm::ToolChoice;
using ::verided::llm::ResponseFormat;
using ::verided::llm::LlmRequest;
using ::verided::llm::TokenUsage;
using ::verided::llm::FinishReason;
using ::verided::llm::LlmResponse;
using ::verided::llm::CallReceipt;
using ::verided::llm::UnverifiedReason;
using ::verided::llm::UsageVerdict;
using ::verided::llm::CompletionOutcome;
using ::verided::llm::to_string;
using ::verided::llm::is_cut;
using ::verided::llm::is_withheld;
using ::verided::llm::is_no_answer;

}  // namespace verided::pellix::llm
