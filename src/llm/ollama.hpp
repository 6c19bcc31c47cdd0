// The Ollama native chat wire (served at "{root}/api/chat"): the body with "stream": false,
// the length limit and the sampling values under "options", tools in the function shape
// and tool-call arguments as the JSON value they hold; the reply with its top-level
// "message", "done_reason" and the counts "prompt_eval_count" / "eval_count"; and a
// streamed reply, which is one JSON object per line with "done": true on the last. Ollama
// users paste the server's root or its OpenAI-compatible "/v1" (or "/api") address, so
// every URL is formed from the root. (Ollama's embedding form lives with the other
// embedding forms.)
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "llm/body_options.hpp"
#include "llm/chat_records.hpp"
#include "llm/plain_chat.hpp"
#include "llm/stream_tail.hpp"
#include "llm/wire_error.hpp"

namespace verided::llm::ollama {

// The server root of an endpoint: trailing slashes and a trailing "/v1" or "/api" removed
// (repeatedly), so "http://h:11434", "http://h:11434/v1/" and "http://h:11434/api" all
// give "http://h:11434".
std::string_view server_root(std::string_view endpoint);

// The native chat body. The system prompt and every system turn go as "system" messages in
// place; a turn's images go in its "images" list (audio is not sent); each tool result is
// one "tool" message naming its tool; "format" is "json" or the schema; a tool choice of
// none sends no tools (the wire has no way to force a call: the client refuses that choice). Seeds, penalties, top_k and the temperature go under "options", the
// length limit as "num_predict".
core::json::Json build_request(const LlmRequest& request);
// The codec table's body builder: build_request; the reasoning options do not apply.
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);

// The reply: "message"."content" and "tool_calls" (an entry without a function name is
// skipped; arguments that are text are read as JSON; an entry without an "id" is given
// "call_" and its position), "done_reason" ("length" is the length limit), and the usage
// from "prompt_eval_count" and "eval_count" with their sum as the total. Fails only on a
// body that is not JSON or has no "message" object.
Result<LlmResponse, WireError> parse_response(std::string_view body);
// "message"."content" of one line of a streamed reply when it is not empty; nothing for
// every other line. Never fails.
std::optional<std::string> parse_stream_line(std::string_view line);
// The whole tool calls of one streamed line ("message"."tool_calls") and, on the line with
// "done": true, its "done_reason", fed to `tail`. Never fails.
void read_stream_tail(std::string_view line, StreamTail& tail);

// ---- The plain chat form.

// The conversation as given, the tools as given, "stream": false and the temperature and
// token limit under "options".
core::json::Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                                    std::span<const core::json::Json> tools, const PlainOptions& options);
// The message; finish reason "done_reason" or "stop"; tool-call arguments as JSON text.
Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json& reply);
// "{root}/api/chat", with ("authorization", "Bearer {key}") only when a key is given.
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key);
// message.content.
const std::string* plain_first_text(const core::json::Json& reply);

}  // namespace verided::llm::ollama
