// TaodResult: what a successful think-act-observe-decide run gives its caller. A plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::executor {

struct TaodResult {
  std::string final_response;           // the last reply's text
  std::uint32_t iterations = 0;         // think phases started
  std::vector<std::string> tool_calls;  // the tool name of every call acted on, in order
  std::vector<llm::ToolCallRecord> tool_call_records;  // each with its result
  std::chrono::nanoseconds elapsed{0};  // start of the loop to its end
  // The run's usage: every reply's counts summed (TokenUsage::add).
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  // Why the last reply ended: "max_iterations" or "continue" tell the caller the answer is
  // cut; a filtered or refused answer never reaches a result (the run fails instead).
  llm::FinishReason finish_reason = llm::FinishReason::Stop;

  friend bool operator==(const TaodResult&, const TaodResult&) = default;
};

}  // namespace verided::pellix::executor
