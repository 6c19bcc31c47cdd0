// The ending words of the wires and what each one means. Every codec reads the word its
// reply ends with through here, so a word a wire documents is mapped once and a word no
// reader knows is never taken for a finished answer. Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "llm/chat_records.hpp"
#include "llm/plain_chat.hpp"
#include "llm/stream_tail.hpp"

namespace verided::llm::ending_words {

struct Word {
  std::string_view word;
  FinishReason reason;
};

// What a reply's ending word tells: its reason and, for a failure, an unknown word or a
// tool-call ending, the word itself (a tool-call ending names it when no call came with it).
struct Ending {
  FinishReason reason = FinishReason::Stop;
  std::string word;
};

// The ending `word` (the reply's member, as sent) stands for among `known`: a listed word
// gives its reason (a plain stop beside tool calls is a tool-call ending), a word nobody
// listed gives Unknown, and so does a member that is not a text (kept as its JSON text); no
// member, null or an empty text is a plain stop, or a tool-call ending when calls came.
Ending read(std::span<const Word> known, const core::json::Json* word, bool has_tool_calls);

// `ending` onto a whole reply: its reason, and the word when the reason needs it. A reply
// that ends for a tool call and holds none gets one unreadable call saying so, which the
// loop tells the model, rather than reading as an empty finished answer.
void put(LlmResponse& reply, Ending ending);
// ... onto a plain reply: its reason and word beside the provider's word it keeps.
void put(PlainReply& reply, Ending ending);
// `ending` as the reason a stream reports (the stream's end holds the calls, so the missing
// call is told there).
void report(StreamTail& tail, Ending ending);

// The words of the OpenAI chat shape, which the OpenAI-compatible servers also speak:
// OpenAI's own ("stop", "length", "tool_calls", "function_call", "content_filter"),
// Mistral's ("model_length", "error"), Cohere's ("complete", "max_tokens", "tool_call",
// "error", "error_toxic", "error_limit", "user_cancel"), vLLM's "abort", Text Generation
// Inference's ("eos_token", "stop_sequence"), Together's "eos", Cohere's v2 "timeout",
// DeepSeek's "insufficient_system_resource", and "refusal" from the servers that send the
// refusal as the reason.
std::span<const Word> openai_words();

}  // namespace verided::llm::ending_words
