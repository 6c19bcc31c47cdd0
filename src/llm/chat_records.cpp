/*
 * Turns a finish reason into its label, into three yes-or-no judgements on the reply and into the
 * message for a reply that holds no answer, and sums token usage over a run. The judgements are
 * nested: a reason is_withheld accepts is accepted by is_no_answer too, and what that accepts
 * is_cut accepts, so a reason added to an inner one reaches the outer ones. Stop and ToolCall are
 * the two reasons for which all three are false.
 */
#include "llm/chat_records.hpp"

#include <array>

#include <fmt/format.h>

#include "core/saturating.hpp"

namespace verided::llm {

namespace {
// Indexed by the enumerator's value, so the order must match FinishReason: ToolCall is 2 and gives
// "tool_call".
constexpr std::array<std::string_view, 9> kFinishLabels = {"continue",       "stop",           "tool_call",
                                                            "max_iterations", "content_filter", "refusal",
                                                            "error",          "unknown",        "partial"};
}  // namespace

std::string_view to_string(FinishReason reason) { return kFinishLabels[static_cast<std::size_t>(reason)]; }

bool is_withheld(FinishReason reason) {
  return reason == FinishReason::ContentFilter || reason == FinishReason::Refusal;
}

bool is_no_answer(FinishReason reason) {
  return is_withheld(reason) || reason == FinishReason::Error || reason == FinishReason::Unknown;
}

bool is_cut(FinishReason reason) {
  return is_no_answer(reason) || reason == FinishReason::MaxIterations || reason == FinishReason::Continue ||
         reason == FinishReason::Partial;
}

std::string no_answer_text(FinishReason reason, std::string_view refusal, std::string_view word) {
  const std::string_view label = to_string(reason);
  switch (reason) {
    case FinishReason::Refusal:
      // Without a refusal text the case falls through to the general message at the end, whose
      // label is then "refusal".
      if (!refusal.empty()) return fmt::format("the model refused to answer (finish reason \"refusal\"): {}", refusal);
      break;
    case FinishReason::Error:
      return fmt::format(
          "the provider reports that the generation failed (finish reason \"{}\"): the partial reply is not an "
          "answer, so the run does not return it",
          word.empty() ? label : word);
    case FinishReason::Unknown:
      return fmt::format(
          "the provider ended the reply with finish reason \"{}\", which this reader does not know: the reply is "
          "not taken for a finished answer, so the run does not return it",
          word);
    default: break;
  }
  return fmt::format(
      "the model's answer was withheld by the provider (finish reason \"{}\"): the reply is not a complete "
      "answer, so the run does not return it",
      label);
}

TokenUsage& TokenUsage::add(const TokenUsage& reply) {
  // A reply with 10 prompt and 5 completion tokens and a total of 0 adds 15; a reported total is
  // added as it stands, even where it differs from the sum.
  const std::uint64_t reply_total = reply.total_tokens != 0
                                        ? reply.total_tokens
                                        : core::saturating_add(reply.prompt_tokens, reply.completion_tokens);
  prompt_tokens = core::saturating_add(prompt_tokens, reply.prompt_tokens);
  completion_tokens = core::saturating_add(completion_tokens, reply.completion_tokens);
  total_tokens = core::saturating_add(total_tokens, reply_total);
  return *this;
}

}  // namespace verided::llm
