// What a streamed reply carries beside its text: the tool calls it asks for and the reason
// it ended. A call comes in pieces keyed by its index (OpenAI and Anthropic send the id and
// name once and the arguments text in several chunks) or whole in one chunk (Ollama,
// Gemini). The stream reader feeds each chunk to its codec's tail reader in reply order and
// reads the assembled end once the whole body is read.
//
// A plain value driven by one reader at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/chat_records.hpp"

namespace verided::llm {

// The end of a streamed reply: the calls it asked for, in the order they began, read as a
// whole reply's calls are (a call that does not read is kept with its reason), and why it
// ended.
struct StreamEnd {
  std::vector<ToolCallRequest> tool_calls;
  FinishReason finish_reason = FinishReason::Stop;
  std::string refusal;      // the model's refusal text, pieced together (OpenAI delta.refusal)
  std::string finish_word;  // as LlmResponse::finish_word
  friend bool operator==(const StreamEnd&, const StreamEnd&) = default;
};

class StreamTail {
 public:
  // A piece of the call at `index`: its id and name when the piece carries them, and its
  // arguments: a text is the next part of the arguments text; any other value (an object
  // some servers send whole) is the arguments as given, read when no text follows.
  void add_piece(std::int64_t index, const std::string* id, const core::json::Json* name,
                 const core::json::Json* arguments);
  // The next part of the arguments of the call begun at `index`; nothing when no call began
  // there (a block of another kind).
  void add_arguments(std::int64_t index, const std::string* arguments);
  // A whole call: its id, name and arguments (an object, or a text) as the chunk holds them.
  // Without an id it is given `fallback_id` (made unique among the reply's calls: a second
  // call of one function gets "_1" after it), or "call_" and its position.
  void add_call(const std::string* id, const core::json::Json* name, const core::json::Json* arguments,
                std::optional<std::string> fallback_id = std::nullopt);
  // The reason the reply gave, with the provider's word when the reason needs it; a later
  // one replaces an earlier one.
  void report_finish(FinishReason reason, std::string word = {}) {
    finish_ = reason;
    finish_word_ = std::move(word);
  }
  // The reply ended for a tool call, saying so by `word`: when no call came, the end holds
  // one unreadable call naming the word, which the loop tells the model.
  void report_call_ending(std::string word) {
    finish_ = FinishReason::ToolCall;
    finish_word_.clear();
    call_word_ = std::move(word);
  }
  // The next piece of the model's refusal text. A reply that carries one is a refusal,
  // whatever reason it ends with.
  void add_refusal(const std::string* piece) {
    if (piece) refusal_ += *piece;
  }
  // The reply ended saying the model's call could not be read (Gemini's
  // MALFORMED_FUNCTION_CALL): `why` is the reason kept on the call.
  void report_malformed_call(std::string why) { malformed_ = std::move(why); }

  // Nothing when the reply gave neither a call, a refusal nor a reason. A reply that asked for calls
  // ended for them unless it reached the length limit.
  std::optional<StreamEnd> end() const;

 private:
  struct Pending {
    std::optional<std::int64_t> index;  // pieced calls only
    std::optional<std::string> id;
    std::string fallback_id;
    core::json::Json name;       // null until given
    core::json::Json arguments;  // a whole call's, or a piece's that was not a text
    std::string argument_text;
  };
  Pending& pending_at(std::int64_t index);
  // `base`, or `base` and the first "_n" that no call of the reply uses yet.
  std::string unique_fallback(std::string base) const;

  std::vector<Pending> calls_;
  std::optional<FinishReason> finish_;
  std::string finish_word_;
  std::string call_word_;
  std::string refusal_;
  std::optional<std::string> malformed_;
};

}  // namespace verided::llm
