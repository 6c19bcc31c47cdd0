// The OpenAI chat-completions wire format: the request body (also spoken by the
// cohere_generate and mistral_chat protocols, and with one rewrite by ollama_native), the
// reply decoder with its judgement of the reported usage, and the text delta of one
// streamed line. Bodies are JSON objects written with their keys in ascending byte order
// and no white space; a non-finite sampling value is left out with a warning.
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "llm/wire_error.hpp"
#include "llm/body_options.hpp"
#include "llm/chat_records.hpp"
#include "llm/plain_chat.hpp"
#include "llm/stream_tail.hpp"

namespace verided::llm::openai {

using ::verided::llm::OSeries;

// {"type": "function", "function": {"name", "description", "parameters"}}; a tool without a
// parameter schema (null) gets the empty object schema.
core::json::Json to_openai_schema(const ToolDef& tool);

// The chat body. `reasoning` is read only when `o_series` is No: it selects
// "max_completion_tokens" over "max_tokens". The o-series form leaves out the sampling values
// and sends the length limit as "max_completion_tokens"; tools, the tool choice and the
// response format go in every form.
core::json::Json build_request(const LlmRequest& request, OSeries o_series = OSeries::Undecided,
                               bool reasoning = false);
// The codec table's body builder: build_request with the options' reasoning form.
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);

// The reply: content, tool calls (malformed entries skipped), finish reason and usage as
// reported. Fails (Serialization) only on a body that is not JSON, has no choices[0] or
// whose first choice has no "message".
Result<LlmResponse, WireError> parse_response(std::string_view body);
// parse_response plus the verdict on the reported usage; the receipt is carried unchanged.
Result<CompletionOutcome, WireError> decode_chat_response(std::string_view body,
                                                           CallReceipt receipt);
// The verdict on a parsed reply's "usage" member.
UsageVerdict judge_usage(const core::json::Json& root, CallReceipt receipt);

// The tool calls of a reply message's "tool_calls" array: entries with an "id" text and a
// "function" object whose "name" is text and whose "arguments" text parses as JSON.
std::vector<ToolCallRequest> tool_calls(const core::json::Json::Array& entries);

// choices[0].delta.content of a "data: " line; nothing for [DONE], other lines and chunks
// without text. Never fails.
std::optional<std::string> parse_stream_delta(std::string_view line);
// The tool-call pieces (choices[0].delta.tool_calls, by "index") and the finish reason of a
// "data: " line, fed to `tail`; every other line adds nothing. Never fails.
void read_stream_tail(std::string_view line, StreamTail& tail);

// ---- The plain chat form.

// The conversation as given (system messages in place), the tools as given, then the
// temperature and "max_tokens".
core::json::Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                                    std::span<const core::json::Json> tools, const PlainOptions& options);
// Entries with a String "id" and a String function "name"; arguments "{}" when not text.
Result<std::vector<PlainToolCall>, PlainReplyError> plain_tool_calls(const core::json::Json::Array& entries);
// The first choice's message; finish reason "stop" when not given; usage as reported.
Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json& reply);
// "{base}/chat/completions" with ("authorization", "Bearer {key}"); the model goes in the body.
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key);
// choices[0].message.content.
const std::string* plain_first_text(const core::json::Json& reply);

}  // namespace verided::llm::openai
