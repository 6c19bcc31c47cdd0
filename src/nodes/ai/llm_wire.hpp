// The chat wire forms of the three provider families: a conversation, tool definitions,
// a temperature and a token limit as the request document of the OpenAI-compatible chat
// family, the Anthropic messages family and the Google generateContent family, and a
// successful reply of each as an `LlmNodeReply`. Documents are JSON objects whose members
// come out in key order. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/ai/types.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::ai::llm_wire {

using core::json::Json;

struct LlmNodeReply {
  std::string content;
  std::string finish_reason;
  std::vector<LlmToolCall> tool_calls;
  NodeTokenUsage usage;
};

// The optional settings of one request.
struct RequestOptions {
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
};

// {"type": "function", "function": {name, description, parameters}} from an Object with a
// String `name`; nothing for any other element.
std::optional<Json> tool_definition_from_value(const core::Value& element);

Json openai_request_body(std::string_view model, std::span<const ChatMessage> conversation,
                         std::span<const Json> tools, const RequestOptions& options);
Json anthropic_request_body(std::string_view model, std::span<const ChatMessage> conversation,
                            std::span<const Json> tools, const RequestOptions& options);
// No model (it goes in the URL) and no tools.
Json google_request_body(std::span<const ChatMessage> conversation, const RequestOptions& options);

// Nothing for a system message.
std::optional<Json> anthropic_message_json(const ChatMessage& message);
std::optional<Json> anthropic_tool_json(const Json& tool_definition);
std::optional<Json> google_content_json(const ChatMessage& message);

std::vector<LlmToolCall> openai_tool_calls(const Json::Array& tool_calls);

Result<LlmNodeReply, workflow::NodeError> decode_openai_reply(const Json& reply);
Result<LlmNodeReply, workflow::NodeError> decode_anthropic_reply(const Json& reply);
Result<LlmNodeReply, workflow::NodeError> decode_google_reply(const Json& reply);

}  // namespace verided::nodes::ai::llm_wire
