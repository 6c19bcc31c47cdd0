// Reading the lines of a streamed reply: the data of a server-sent-events line, and the
// failures a stream reports in its body (an error the server sends in place of the next
// chunk, a chunk that does not read). A failure ends the stream with an error, so a reply
// cut off mid-way never passes for a whole one. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::llm::stream_lines {

// The data of a "data:" line (the field name, then the value with or without one space),
// white space around it trimmed; nothing for every other line.
std::optional<std::string_view> event_data(std::string_view line);

// The event a "data:" line carries, read as JSON, for the codecs that take text or tool
// calls from it; nothing for every other line, for empty data, for "[DONE]" and for data
// that does not read (failure_of_event_line is what reports those).
std::optional<core::json::Json> event_json(std::string_view line);

struct Failure {
  enum class Kind { Reported, Unreadable };
  Kind kind;
  std::string message;  // the server's error text, or why the chunk does not read
};

// A server-sent-events line (OpenAI, Anthropic, Gemini): a "data:" line whose data is not
// JSON, or is an object with an "error" member (Anthropic's error event has one too).
// "[DONE]", empty data and every other line are no failure.
std::optional<Failure> failure_of_event_line(std::string_view line);
// One line of a newline-delimited JSON stream (Ollama's native chat): a line that is not
// JSON, or an object with an "error" member.
std::optional<Failure> failure_of_json_line(std::string_view line);
// A protocol that streams nothing has no failures either.
std::optional<Failure> no_failure(std::string_view line);

}  // namespace verided::llm::stream_lines
