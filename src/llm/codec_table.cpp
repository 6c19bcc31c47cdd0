/*
 * Holds the constant table that gives each wire protocol its facts and codec functions, and the
 * lookups that read it. A call finds its row by the enum's value and goes on through the row's
 * function pointers, so the functions at the end contain no provider logic of their own. Cohere
 * and Mistral use OpenAI's functions and differ from its row in kind string and path. Row order is
 * tied to the enum at compile time, because the lookup indexes without searching.
 */
#include "llm/codec_table.hpp"

#include <array>
#include <cstddef>

#include "llm/anthropic.hpp"
#include "llm/google.hpp"
#include "llm/huggingface.hpp"
#include "llm/ollama.hpp"
#include "llm/openai.hpp"

namespace verided::llm {

namespace {

// The root of every protocol but Ollama's: the endpoint itself, its trailing slashes removed.
std::string_view same_endpoint(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  // The result is a view into the caller's text and lives no longer than it: "host/v1//" gives
  // "host/v1", and a text of slashes alone gives an empty view.
  return endpoint;
}

// OpenAI's token ids mean nothing to the other providers, which take no bias map.
constexpr RequestOptions kOpenAiUnsent = 0;
// The bit lets unsent_option name a logit bias the request sets, so that a caller can tell it
// would not be sent.
constexpr RequestOptions kAnthropicUnsent = option_bit(RequestOption::LogitBias);
constexpr RequestOptions kGoogleUnsent = option_bit(RequestOption::LogitBias);
// Ollama's chat has no tool choice: a tool choice of none withholds the tools, but nothing
// makes the model call one.
constexpr RequestOptions kOllamaUnsent = option_bit(RequestOption::LogitBias) | option_bit(RequestOption::ForcedToolChoice);

// In WireProtocol order; the row of a protocol is found by its value.
constexpr std::array<ChatCodec, kWireProtocolCount> kCodecs = {{
    {WireProtocol::OpenAiChat, "openai_chat", same_endpoint, "/chat/completions", true, true, kOpenAiUnsent,
     openai::chat_body, openai::parse_response, openai::parse_stream_delta, stream_lines::failure_of_event_line, openai::read_stream_tail,
     openai::plain_request_body, openai::parse_plain_reply, openai::plain_endpoint, openai::plain_first_text},
    {WireProtocol::AnthropicMessages, "anthropic_messages", same_endpoint, "/v1/messages", true, false, kAnthropicUnsent,
     anthropic::chat_body, anthropic::parse_response, anthropic::parse_stream_line, stream_lines::failure_of_event_line,
     anthropic::read_stream_tail,
     anthropic::plain_request_body, anthropic::parse_plain_reply, anthropic::plain_endpoint,
     anthropic::plain_first_text},
    {WireProtocol::GoogleGenerateContent, "google_generate_content", same_endpoint, "/v1beta/models", true, true, kGoogleUnsent,
     google::chat_body, google::parse_response, google::parse_stream_chunk, stream_lines::failure_of_event_line, google::read_stream_tail,
     google::plain_request_body, google::parse_plain_reply, google::plain_endpoint, google::plain_first_text},
    {WireProtocol::CohereGenerate, "cohere_generate", same_endpoint, "/v1/chat", true, true, kOpenAiUnsent,
     openai::chat_body, openai::parse_response, openai::parse_stream_delta, stream_lines::failure_of_event_line, openai::read_stream_tail,
     openai::plain_request_body, openai::parse_plain_reply, openai::plain_endpoint, openai::plain_first_text},
    {WireProtocol::MistralChat, "mistral_chat", same_endpoint, "/v1/chat/completions", true, true, kOpenAiUnsent,
     openai::chat_body, openai::parse_response, openai::parse_stream_delta, stream_lines::failure_of_event_line, openai::read_stream_tail,
     openai::plain_request_body, openai::parse_plain_reply, openai::plain_endpoint, openai::plain_first_text},
    {WireProtocol::OllamaNative, "ollama_native", ollama::server_root, "/api/chat", true, false, kOllamaUnsent,
     ollama::chat_body, ollama::parse_response, ollama::parse_stream_line, stream_lines::failure_of_json_line, ollama::read_stream_tail,
     ollama::plain_request_body, ollama::parse_plain_reply, ollama::plain_endpoint, ollama::plain_first_text},
    {WireProtocol::HuggingFaceInference, "huggingface_inference", same_endpoint, "/models", false, false, 0,
     huggingface::chat_body, huggingface::parse_response, huggingface::parse_stream_line, stream_lines::no_failure, huggingface::read_stream_tail,
     huggingface::plain_request_body, huggingface::parse_plain_reply, huggingface::plain_endpoint,
     huggingface::plain_first_text},
}};

// Runs at compile time for the assertion below. Without it two swapped rows would still compile,
// and codec() would hand one provider's body builder and decoder to another.
constexpr bool rows_in_protocol_order() {
  for (std::size_t i = 0; i < kCodecs.size(); ++i) {
    // A row left out at the end is caught as well: the array fills up with zero-initialised rows,
    // whose wire of 0 differs from their index.
    if (static_cast<std::size_t>(kCodecs[i].wire) != i) return false;
  }
  return true;
}
static_assert(rows_in_protocol_order(), "the codec rows follow WireProtocol");

}  // namespace

// `wire` must be one of the enumerators, as its value is used as the index directly. The row is
// static data, so the reference may be kept.
const ChatCodec& codec(WireProtocol wire) { return kCodecs[static_cast<std::size_t>(wire)]; }

std::string_view to_string(WireProtocol wire) { return codec(wire).kind; }

std::optional<std::string> unsent_option(WireProtocol wire, const LlmRequest& request) {
  return first_set_option(request, codec(wire).unsent);
}

// For MistralChat "host/" has the root "host" and gives "host/v1/chat/completions". The paths
// bring their own leading slash, which is why the root must come without a trailing one.
std::string chat_url(WireProtocol wire, std::string_view endpoint) {
  const ChatCodec& row = codec(wire);
  return std::string(row.endpoint_root(endpoint)) + std::string(row.chat_path);
}

namespace wire_protocol {

// Hosting is fixed to Direct, so an Anthropic body built here names its model. A call to Bedrock
// or Vertex has to go to the row's build_request with options of its own.
core::json::Json serialize_chat_request(WireProtocol wire, const LlmRequest& request, OSeries o_series,
                                        bool reasoning) {
  return codec(wire).build_request(request, BodyOptions{o_series, reasoning, Hosting::Direct});
}

Result<LlmResponse, std::string> parse_chat_response(WireProtocol wire, std::string_view body) {
  auto parsed = codec(wire).parse_response(body);
  // The typed error ends here as text; a caller that must tell kinds of failure apart needs the
  // row's parse_response.
  if (!parsed) return unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

// The line is passed on as it is. Anthropic's reader looks for the "data: " prefix itself, so it
// must not be stripped beforehand.
std::optional<std::string> parse_stream_chunk(WireProtocol wire, std::string_view line) {
  return codec(wire).parse_stream_event(line);
}

// One tail has to serve a whole stream, with the lines fed in order: an Anthropic input_json_delta
// adds to the arguments of a call that an earlier line named.
void read_stream_tail(WireProtocol wire, std::string_view line, StreamTail& tail) {
  codec(wire).read_stream_tail(line, tail);
}

}  // namespace wire_protocol

}  // namespace verided::llm
