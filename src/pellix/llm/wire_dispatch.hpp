// The one place where a deployment's chat request is serialised, its reply parsed and its
// streamed lines decoded by wire protocol, so the client never branches on providers.
// Hugging Face Inference serves embeddings only: its chat body is empty and its replies
// are refused. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/openai.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm::wire_protocol {

inline constexpr std::string_view kTarget = "verided_pellix::llm::deployment::wire";

// `o_series` and `reasoning` reach the OpenAI body builder for openai_chat, cohere_generate
// and mistral_chat only.
core::json::Json serialize_chat_request(WireProtocol wire, const LlmRequest& request,
                                        openai::OSeries o_series = openai::OSeries::Undecided,
                                        bool reasoning = false);
// A codec's error comes back as its display text.
Result<LlmResponse, std::string> parse_chat_response(WireProtocol wire, std::string_view body);
// The text fragment of one streamed line; never fails.
std::optional<std::string> parse_stream_chunk(WireProtocol wire, std::string_view line);

}  // namespace verided::pellix::llm::wire_protocol
