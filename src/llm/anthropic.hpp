// The Anthropic Messages wire format: the headers of a direct call, the request body with
// its Bedrock and Vertex variants, the reply decoder and the text of one streamed event.
// Bodies are JSON objects written with their keys in ascending byte order and no white
// space; a non-finite temperature is left out with a warning.
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "llm/stream_tail.hpp"
#include "llm/wire_error.hpp"
#include "llm/body_options.hpp"
#include "llm/chat_records.hpp"
#include "llm/plain_chat.hpp"

namespace verided::llm::anthropic {

// Where the model is hosted: the cloud hosts take the model from the URL and their own
// version in the body.
using AnthropicVariant = Hosting;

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

// The codec table's body builder: build_cloud_request for the options' hosting.
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);

// Fails only on a body that is not JSON; missing members give empty or zero values.
Result<LlmResponse, WireError> parse_response(std::string_view body);
// The tool_use blocks of a reply's "content" array.
std::vector<ToolCallRequest> parse_tool_calls(const core::json::Json& reply);
// The text fragment of one streamed event's data (a content_block_delta with a text_delta);
// nothing for every other event and for data that is not JSON.
std::optional<std::string> parse_stream_event(std::string_view data);
// parse_stream_event of a "data: " line's data (white space around it trimmed); nothing for
// every other line.
std::optional<std::string> parse_stream_line(std::string_view line);
// The tool_use blocks of a "data: " line (a content_block_start names the call at its index,
// an input_json_delta adds to its arguments) and a message_delta's stop reason, fed to
// `tail`. Never fails.
void read_stream_tail(std::string_view line, StreamTail& tail);

// ---- The plain chat form.

// "max_tokens" (4096 unless given), the conversation without its system messages, which
// are joined into "system", the tools in Anthropic's shape and the temperature.
core::json::Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                                    std::span<const core::json::Json> tools, const PlainOptions& options);
// Nothing for a system message.
std::optional<core::json::Json> plain_message_json(const PlainMessage& message);
// {description, input_schema, name} of an OpenAI function definition; nothing without a name.
std::optional<core::json::Json> plain_tool_json(const core::json::Json& tool_definition);
// The text blocks joined by line feeds, the tool_use blocks with their input as JSON text;
// finish reason "end_turn" when not given; the total is the saturating sum.
Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json& reply);
// "{base}/messages" with ("x-api-key", key) and ("anthropic-version", "2023-06-01").
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key);
// content[0].text.
const std::string* plain_first_text(const core::json::Json& reply);

}  // namespace verided::llm::anthropic
