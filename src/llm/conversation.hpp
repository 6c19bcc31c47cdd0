// The conversation records that travel between a caller, a model and its tools: a turn of
// the conversation, the multimodal parts attached to it, a tool call the model asked for,
// a tool's result and the pairing of the two; and their JSON form, which the agent
// checkpoint stores its conversation in (so the reader must keep accepting what earlier
// writers wrote: object or array form, unknown members skipped).
//
// Plain values; the readers and writers are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"

namespace verided::llm {

// The author of a turn; its JSON form is the lower-case name.
enum class MessageRole : std::uint8_t { System, User, Assistant, Tool };
std::string_view to_string(MessageRole role);

// One piece of multimodal input. The media fields are kept as given: nothing here decodes
// or checks them, the provider codecs do.
struct ContentPart {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string mime_type;
    std::string data_base64;
    std::optional<std::string> detail;  // a hint for providers that take one
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct Audio {
    std::string mime_type;
    std::string format;  // the audio format name passed on to providers
    std::string data_base64;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  std::variant<Text, Image, Audio> kind;

  // The JSON `type` tag: "text", "image" or "audio".
  std::string_view type_name() const;
  friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

// A tool call asked for by the model.
struct ToolCallRequest {
  std::string id;  // the identifier the model gave the call
  std::string tool_name;
  core::json::Json arguments;  // normally an object of named arguments
  // Why the call could not be read (no tool named, arguments cut short or not JSON): such
  // a call is never run, its result tells the model so, and `arguments` holds the text
  // as it came (the empty object when there was none).
  std::optional<std::string> read_error;
  friend bool operator==(const ToolCallRequest&, const ToolCallRequest&) = default;
};

// What one tool call returned, or the description of its failure.
struct ToolResult {
  std::string call_id;  // the `id` of the request it answers
  std::string tool_name;
  core::Value content;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// A request paired with its result; no result means the tool has not run yet.
struct ToolCallRecord {
  ToolCallRequest request;
  std::optional<ToolResult> result;
  friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

// One message of the conversation. The optional lists keep "none" apart from "empty".
struct ConversationTurn {
  MessageRole role = MessageRole::User;
  std::string content;
  std::optional<std::vector<ContentPart>> content_parts;
  std::optional<std::vector<ToolCallRecord>> tool_calls;
  std::optional<std::vector<ToolResult>> tool_results;
  core::UtcNanos timestamp{};  // when the turn was created

  // A user turn carrying the parts unchanged, stamped now, whose content is the texts of
  // its text parts joined by line feeds (empty text parts count; images and audio do not).
  static ConversationTurn user_with_parts(std::vector<ContentPart> parts);

  friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
};

// ---- Reading. Each reader takes the whole text (one value, then only white space) and
// gives the record or the first fault, whose to_string() ends " at line L column C".

// The checkpoint's conversation: a JSON array of turns; nothing partial is returned.
Result<std::vector<ConversationTurn>, core::json::Error> read_conversation(std::string_view text);
Result<ConversationTurn, core::json::Error> read_turn(std::string_view text);
Result<ContentPart, core::json::Error> read_content_part(std::string_view text);
Result<ToolCallRequest, core::json::Error> read_tool_call_request(std::string_view text);
Result<ToolResult, core::json::Error> read_tool_result(std::string_view text);
Result<ToolCallRecord, core::json::Error> read_tool_call_record(std::string_view text);
Result<MessageRole, core::json::Error> read_message_role(std::string_view text);

// ---- Writing: compact JSON, members in declared order, objects inside `arguments` and
// `content` with their keys in ascending byte order, `timestamp` in UTC with suffix Z.

std::string write_conversation(const std::vector<ConversationTurn>& turns);
void write(std::string& out, const ConversationTurn& turn);
void write(std::string& out, const ContentPart& part);
void write(std::string& out, const ToolCallRequest& request);
void write(std::string& out, const ToolResult& result);
void write(std::string& out, const ToolCallRecord& record);
void write(std::string& out, MessageRole role);

template <class Record>
std::string to_json_text(const Record& record) {
  std::string out;
  write(out, record);
  return out;
}

// The text of a streamed text delta: `text` when the value is an object whose `type` is
// the string "text_delta" and whose `text` is a string; nothing otherwise.
std::optional<std::string> text_delta_text(const core::json::Json& value);

}  // namespace verided::llm
