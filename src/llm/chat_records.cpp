#include "llm/chat_records.hpp"

#include <array>

#include "core/saturating.hpp"

namespace verided::llm {

namespace {
constexpr std::array<std::string_view, 8> kFinishLabels = {"continue",       "stop",           "tool_call",
                                                            "max_iterations", "content_filter", "refusal",
                                                            "error",          "unknown"};
}  // namespace

std::string_view to_string(FinishReason reason) { return kFinishLabels[static_cast<std::size_t>(reason)]; }

bool is_withheld(FinishReason reason) {
  return reason == FinishReason::ContentFilter || reason == FinishReason::Refusal;
}

bool is_no_answer(FinishReason reason) {
  return is_withheld(reason) || reason == FinishReason::Error || reason == FinishReason::Unknown;
}

bool is_cut(FinishReason reason) {
  return is_no_answer(reason) || reason == FinishReason::MaxIterations || reason == FinishReason::Continue;
}

TokenUsage& TokenUsage::add(const TokenUsage& reply) {
  const std::uint64_t reply_total = reply.total_tokens != 0
                                        ? reply.total_tokens
                                        : core::saturating_add(reply.prompt_tokens, reply.completion_tokens);
  prompt_tokens = core::saturating_add(prompt_tokens, reply.prompt_tokens);
  completion_tokens = core::saturating_add(completion_tokens, reply.completion_tokens);
  total_tokens = core::saturating_add(total_tokens, reply_total);
  return *this;
}

}  // namespace verided::llm
