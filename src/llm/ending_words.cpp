#include "llm/internal/ending_words.hpp"

#include <array>

#include "core/setting_words.hpp"
#include "llm/internal/tool_call_reading.hpp"

namespace verided::llm::ending_words {

namespace {

using F = FinishReason;

constexpr std::array<Word, 20> kOpenAiWords = {{
    {"stop", F::Stop},
    {"eos", F::Stop},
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
    {"timeout", F::Error},
    {"insufficient_system_resource", F::Error},
    {"refusal", F::Refusal},
}};

bool reads_as(const std::string& value, std::string_view word) {
  return core::setting_words::find(value, std::span<const std::string_view>(&word, 1)).has_value();
}

bool keeps_word(FinishReason reason) { return reason == F::Error || reason == F::Unknown; }
bool names_word(FinishReason reason) { return keeps_word(reason) || reason == F::ToolCall; }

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
    return {row.reason, names_word(row.reason) ? *word : std::string()};
  }
  return {F::Unknown, *word};
}

void put(LlmResponse& reply, Ending ending) {
  reply.finish_reason = ending.reason;
  if (ending.reason == F::ToolCall) {
    if (reply.tool_calls.empty()) reply.tool_calls.push_back(tool_call_reading::missing_call(ending.word));
    reply.finish_word.clear();
    return;
  }
  reply.finish_word = std::move(ending.word);
}

void put(PlainReply& reply, Ending ending) {
  reply.reason = ending.reason;
  reply.finish_word = keeps_word(ending.reason) ? std::move(ending.word) : std::string();
}

void report(StreamTail& tail, Ending ending) {
  if (ending.reason == F::ToolCall) {
    tail.report_call_ending(std::move(ending.word));
    return;
  }
  tail.report_finish(ending.reason, std::move(ending.word));
}

std::span<const Word> openai_words() { return kOpenAiWords; }

}  // namespace verided::llm::ending_words
