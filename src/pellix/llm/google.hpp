// The Google Gemini wire formats: the generateContent body (the model goes in the URL, not
// the body), its reply and streamed lines, the API-key query parameter, and the
// batchEmbedContents body and reply. Bodies are JSON objects written with their keys in
// ascending byte order and no white space; non-finite sampling values are left out with a
// warning.
//
// Pure functions over in-memory values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::llm::google {

inline constexpr std::string_view kTarget = "verided_pellix::llm::google";
inline constexpr std::string_view kFormatDroppedEvent =
    "Gemini: tools and response_format both present. Stripping response_format (Gemini 2.5 does "
    "not support both). "
    "JSON output will be guided by system prompt instead.";

core::json::Json build_request(const LlmRequest& request);
// Fails only on a body that is not JSON; a reply without candidates decodes as empty.
Result<LlmResponse, AgentError> parse_response(std::string_view body);
// The functionCall parts of a candidate's "parts" array; ids are "fc_" and the name.
std::vector<ToolCallRequest> function_calls(const core::json::Json::Array& parts);
// The first part's text of the first candidate of a "data: " line; never fails.
std::optional<std::string> parse_stream_chunk(std::string_view line);
// ("key", api_key): the query parameter of API-key calls. The key is a secret.
std::pair<std::string, std::string> api_key_param(std::string_view api_key);

// "models/" + model unless the model already starts with it.
std::string embed_model_path(std::string_view model);
core::json::Json build_embed_request(
    std::string_view model, const std::vector<std::string>& texts,
    std::optional<std::uint32_t> output_dimensionality = std::nullopt);
// One vector per "embeddings" entry; non-number members of "values" are skipped.
Result<std::vector<std::vector<double>>, AgentError> parse_embed_response(std::string_view body);

}  // namespace verided::pellix::llm::google
