// The plain chat form: a conversation of role-and-text messages, tool definitions already in
// the OpenAI function shape, a temperature and a token limit; and a reply read as its text,
// the finish reason as the provider wrote it, tool calls with their arguments as JSON text
// and three signed token counts. The workflow nodes speak this form; each codec writes and
// reads it beside its full form. Bodies are JSON objects whose members come out in key
// order, and a non-finite temperature goes out as null.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "llm/chat_records.hpp"

namespace verided::llm {

struct PlainMessage {
  std::string role;
  std::string content;
};

struct PlainToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

// Token counts of one reply; 0 when the provider did not say.
struct PlainUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
};

struct PlainReply {
  std::string content;
  std::string finish_reason;  // the provider's word; "refusal" when the model refused
  std::string refusal;        // the model's refusal text (OpenAI's refusal member)
  std::vector<PlainToolCall> tool_calls;
  PlainUsage usage;
  // What the word means, read by the same ending words as every other road, and the word
  // again when the reason needs it named (as LlmResponse::finish_word).
  FinishReason reason = FinishReason::Stop;
  std::string finish_word;
};

// Why `reply` holds no answer a caller may take, in the words every road reports: a refusal,
// a filter, a failed generation or an unknown ending word (no_answer_text), or an ending for a
// tool call that holds no call, which no loop here can tell the model. Nothing when it holds
// an answer (a length cut among them: its word stays in `finish_reason`).
std::optional<std::string> plain_no_answer(const PlainReply& reply);

// Where a plain chat call goes: the URL under a provider's versioned base URL and the
// credential and fixed headers, in the order they are sent. The key is a secret: callers
// never log the pairs.
struct PlainEndpoint {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The optional settings of one request.
struct PlainOptions {
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
};

// Why a reply does not have the plain form's shape: the array member the codec reads is
// missing (or not an array) or empty, or the first choice has no message, or the protocol
// serves no chat. The caller words it, with the reply when it quotes one.
struct PlainReplyError {
  enum class Kind : std::uint8_t { MissingArray, EmptyArray, MissingMessage, NotServed, UnnamedToolCall };
  Kind kind = Kind::MissingArray;
  std::string_view member;  // "choices", "content", "candidates"; empty for the others
  friend bool operator==(const PlainReplyError&, const PlainReplyError&) = default;
};

// {"type": "function", "function": {name, description, parameters}} from an Object with a
// String `name`; nothing for any other element.
std::optional<core::json::Json> plain_tool_definition(const core::Value& element);

namespace plain {

// A float member: non-finite values go out as null.
core::json::Json float_member(double x);
// The contents of the system messages joined by line feeds; nothing when there are none.
std::optional<std::string> system_text(std::span<const PlainMessage> conversation);
// A JSON integer member as a signed 64-bit count: 0 when absent, fractional, too large or
// not a number.
std::int64_t count(const core::json::Json* member);
// The text of a String member; nothing for any other member.
const std::string* text(const core::json::Json* member);
std::string text_or(const core::json::Json* member, std::string_view fallback);
// The first element of an array member; nothing when it is absent, not an array or empty.
const core::json::Json* first(const core::json::Json* member);
// The member of an object; nothing for any other value.
const core::json::Json* member(const core::json::Json* object, std::string_view key);
// The text of a String member that is not empty; nothing otherwise.
const std::string* non_empty_text(const core::json::Json* member);

// One tool call of a reply, never skipped: its id (none or empty: `fallback_id`), its name,
// and its arguments as JSON text (a text as it came, an empty or blank one and none as
// "{}", any other value as its compact JSON). A call without a name is the reply's
// UnnamedToolCall error, whose member is `member`: no loop here could tell the model.
Result<PlainToolCall, PlainReplyError> tool_call(const core::json::Json* id, std::string fallback_id,
                                                 const core::json::Json* name, const core::json::Json* arguments,
                                                 std::string_view member);

}  // namespace plain

}  // namespace verided::llm
