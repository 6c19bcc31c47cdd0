// The OpenAI chat-completions wire format: the request body (also spoken by the
// cohere_generate and mistral_chat protocols, and with one rewrite by ollama_native), the
// reply decoder with its judgement of the reported usage, and the text delta of one
// streamed line. Bodies are JSON objects written with their keys in ascending byte order
// and no white space; a non-finite sampling value is left out with a warning.
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/provider_checks.hpp"

namespace verided::pellix::llm::openai {

// Whether the model takes the o-series request form: yes, no, or decided from its name.
enum class OSeries : std::uint8_t { No, Yes, Undecided };

// {"type": "function", "function": {"name", "description", "parameters"}}; a tool without a
// parameter schema (null) gets the empty object schema.
core::json::Json to_openai_schema(const ToolDef& tool);

// The chat body. `reasoning` is read only when `o_series` is No: it selects
// "max_completion_tokens" over "max_tokens".
core::json::Json build_request(const LlmRequest& request, OSeries o_series = OSeries::Undecided,
                               bool reasoning = false);
// The ollama_native body: build_request's, with every tool call's argument text that is
// JSON replaced by the value it holds.
core::json::Json build_ollama_request(const LlmRequest& request);

// The reply: content, tool calls (malformed entries skipped), finish reason and usage as
// reported. Fails (Serialization) only on a body that is not JSON, has no choices[0] or
// whose first choice has no "message".
Result<LlmResponse, AgentError> parse_response(std::string_view body);
// parse_response plus the verdict on the reported usage; the receipt is carried unchanged.
Result<CompletionOutcome, AgentError> decode_chat_response(std::string_view body,
                                                           CallReceipt receipt);
// The verdict on a parsed reply's "usage" member.
UsageVerdict judge_usage(const core::json::Json& root, CallReceipt receipt);

// The tool calls of a reply message's "tool_calls" array: entries with an "id" text and a
// "function" object whose "name" is text and whose "arguments" text parses as JSON.
std::vector<ToolCallRequest> tool_calls(const core::json::Json::Array& entries);

// choices[0].delta.content of a "data: " line; nothing for [DONE], other lines and chunks
// without text. Never fails.
std::optional<std::string> parse_stream_delta(std::string_view line);

}  // namespace verided::pellix::llm::openai
