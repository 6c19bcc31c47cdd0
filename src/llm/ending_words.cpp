#include "llm/internal/ending_words.hpp"

#include <array>

#include "core/setting_words.hpp"

namespace verided::llm::ending_words {

namespace {

using F = FinishReason;

constexpr std::array<Word, 18> kOpenAiWords = {{
    {"stop", F::Stop},
    {"eos_token", F::Stop},
    {"stop_sequence", F::Stop},
    {"complete", F::Stop},
    {"length", F::MaxIterations},
    {"model_length", F::MaxIterations},
    {"max_tokens", F::MaxIterations},
    {"error_limit", F::MaxIterations},
    {"tool_calls", F::ToolCall},
    {"tool_call", F::ToolCall},
    {"function_call", F::ToolCall},
    {"content_filter", F::ContentFilter},
    {"error_toxic", F::ContentFilter},
    {"error", F::Error},
    {"abort", F::Error},
    {"user_cancel", F::Error},
    {"insufficient_system_resource", F::Error},
    {"refusal", F::Refusal},
}};

bool reads_as(const std::string& value, std::string_view word) {
  return core::setting_words::find(value, std::span<const std::string_view>(&word, 1)).has_value();
}

bool keeps_word(FinishReason reason) { return reason == F::Error || reason == F::Unknown; }

}  // namespace

Ending read(std::span<const Word> known, const core::json::Json* member, bool has_tool_calls) {
  const Ending plain{has_tool_calls ? F::ToolCall : F::Stop, {}};
  if (!member || member->is_null()) return plain;
  const std::string* word = member->if_string();
  if (!word) return {F::Unknown, member->dump()};
  if (word->empty()) return plain;
  for (const Word& row : known) {
    if (!reads_as(*word, row.word)) continue;
    if (row.reason == F::Stop && has_tool_calls) return {F::ToolCall, {}};
    return {row.reason, keeps_word(row.reason) ? *word : std::string()};
  }
  return {F::Unknown, *word};
}

void put(LlmResponse& reply, Ending ending) {
  reply.finish_reason = ending.reason;
  reply.finish_word = std::move(ending.word);
}

void report(StreamTail& tail, Ending ending) { tail.report_finish(ending.reason, std::move(ending.word)); }

std::span<const Word> openai_words() { return kOpenAiWords; }

}  // namespace verided::llm::ending_words
