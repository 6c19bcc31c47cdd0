// The Anthropic Messages wire format: the headers of a direct call, the request body with
// its Bedrock and Vertex variants, the reply decoder and the text of one streamed event.
// Bodies are JSON objects written with their keys in ascending byte order and no white
// space; a non-finite temperature is left out with a warning.
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::llm::anthropic {

// Where the model is hosted: the cloud hosts take the model from the URL and their own
// version in the body.
enum class AnthropicVariant : std::uint8_t { Direct, Bedrock, Vertex };

inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kBedrockVersion = "bedrock-2023-05-31";
inline constexpr std::string_view kVertexVersion = "vertex-2023-10-16";
inline constexpr std::uint32_t kDefaultMaxTokens = 1024;

// ("x-api-key", key), ("anthropic-version", "2023-06-01"), ("content-type",
// "application/json"), in this order. The key is a secret: callers must not log the pairs.
std::vector<std::pair<std::string, std::string>> auth_headers(std::string_view api_key);

// The Messages body. System turns are not sent (the system prompt is); a JSON response
// format becomes a system instruction, a strict schema a forced tool.
core::json::Json build_request(const LlmRequest& request);
// build_request's body; for Bedrock and Vertex without "model" and with their
// "anthropic_version".
core::json::Json build_cloud_request(const LlmRequest& request, AnthropicVariant variant);

// Fails only on a body that is not JSON; missing members give empty or zero values.
Result<LlmResponse, AgentError> parse_response(std::string_view body);
// The tool_use blocks of a reply's "content" array.
std::vector<ToolCallRequest> parse_tool_calls(const core::json::Json& reply);
// The text fragment of one streamed event's data (a content_block_delta with a text_delta);
// nothing for every other event and for data that is not JSON.
std::optional<std::string> parse_stream_event(std::string_view data);

}  // namespace verided::pellix::llm::anthropic
