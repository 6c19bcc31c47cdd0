// The Hugging Face Inference protocol in the codec table: it serves embeddings only (its
// embedding form lives with the other embedding forms), so its chat body is empty, with one
// warning, its replies are refused and its streamed lines carry nothing; likewise in the
// plain form.
//
// Pure functions apart from the warning event; any thread.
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

namespace verided::llm::huggingface {

// The diagnostic target of the warning a chat body for this protocol raises.
inline constexpr std::string_view kTarget = "verided_pellix::llm::deployment::wire";

// The empty object, after one warning event (field "wire").
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);
// Always NotServed.
Result<LlmResponse, WireError> parse_response(std::string_view body);
std::optional<std::string> parse_stream_line(std::string_view line);
void read_stream_tail(std::string_view line, StreamTail& tail);
// The plain form: an empty body (no warning) and NotServed for every reply.
core::json::Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                                    std::span<const core::json::Json> tools, const PlainOptions& options);
Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json& reply);
// No chat endpoint: an empty target and no headers.
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key);
// Always nothing.
const std::string* plain_first_text(const core::json::Json& reply);

}  // namespace verided::llm::huggingface
