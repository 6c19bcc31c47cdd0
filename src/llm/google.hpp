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

namespace verided::llm::google {

inline constexpr std::string_view kTarget = "verided_pellix::llm::google";
inline constexpr std::string_view kFormatDroppedEvent =
    "Gemini: tools and response_format both present. Stripping response_format (Gemini 2.5 does "
    "not support both). "
    "JSON output will be guided by system prompt instead.";

core::json::Json build_request(const LlmRequest& request);
// The codec table's body builder: build_request; the options do not apply.
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);
// Fails only on a body that is not JSON; a reply without candidates decodes as empty.
Result<LlmResponse, WireError> parse_response(std::string_view body);
// The functionCall parts of a candidate's "parts" array; ids are "fc_" and the name.
std::vector<ToolCallRequest> function_calls(const core::json::Json::Array& parts);
// The first part's text of the first candidate of a "data: " line; never fails.
std::optional<std::string> parse_stream_chunk(std::string_view line);
// The functionCall parts of the first candidate of a "data: " line (whole calls, ids "fc_"
// and the name) and its "finishReason", fed to `tail`. Never fails.
void read_stream_tail(std::string_view line, StreamTail& tail);
// ("key", api_key): the query parameter of API-key calls. The key is a secret.
std::pair<std::string, std::string> api_key_param(std::string_view api_key);

// "models/" + model unless the model already starts with it.
std::string embed_model_path(std::string_view model);
core::json::Json build_embed_request(
    std::string_view model, const std::vector<std::string>& texts,
    std::optional<std::uint32_t> output_dimensionality = std::nullopt);
// One vector per "embeddings" entry; non-number members of "values" are skipped.
Result<std::vector<std::vector<double>>, WireError> parse_embed_response(std::string_view body);

// ---- The plain chat form.

// "contents" without the system messages (assistant turns as "model", every other role as
// "user"), the system messages joined into "systemInstruction", and a "generationConfig"
// when a temperature or a token limit is given. The model goes in the URL and tools are not
// sent, so both are ignored.
core::json::Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                                    std::span<const core::json::Json> tools, const PlainOptions& options);
// Nothing for a system message.
std::optional<core::json::Json> plain_content_json(const PlainMessage& message);
// The first candidate's part texts concatenated; finish reason "STOP" when not given; the
// three counts of "usageMetadata".
Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json& reply);
// "{base}/models/{model}:{method}", every byte of the model outside the unreserved set
// (letters, digits, "-", ".", "_", "~") written as %XX, so a model name cannot leave its
// path segment.
std::string model_url(std::string_view base_url, std::string_view model, std::string_view method);
// model_url(..., "generateContent") with ("x-goog-api-key", key).
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key);
// candidates[0].content.parts[0].text.
const std::string* plain_first_text(const core::json::Json& reply);

}  // namespace verided::llm::google
