/*
 * Routes the building of a chat body, the parsing of its reply and the decoding of streamed lines
 * to the codec of the given wire protocol. The functions are independent switches that share no
 * state, so a new protocol needs a case in each of them. Cohere and Mistral go through the OpenAI
 * codec throughout, while Ollama has its own request builder but shares the OpenAI reply and
 * stream parsers.
 */
#include "pellix/llm/wire_dispatch.hpp"

#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/anthropic.hpp"
#include "pellix/llm/google.hpp"

namespace verided::pellix::llm::wire_protocol {

using core::json::Json;

core::json::Json serialize_chat_request(WireProtocol wire, const LlmRequest& request,
                                        openai::OSeries o_series, bool reasoning) {
  switch (wire) {
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat: return openai::build_request(request, o_series, reasoning);
    case WireProtocol::AnthropicMessages: return anthropic::build_request(request);
    case WireProtocol::GoogleGenerateContent: return google::build_request(request);
    case WireProtocol::OllamaNative: return openai::build_ollama_request(request);
    // Falls out to the warning below, as does a value that matches no case.
    case WireProtocol::HuggingFaceInference: break;
  }
  namespace diag = observability;
  diag::emit(diag::Level::Warn, kTarget,
             "wire_protocol.serialize_chat_request: HuggingFace Inference is embedding-only; use "
             "LlmClient::embed()",
             {{"wire", "huggingface_inference"}});
  return core::json::JsonObject{};
}

Result<LlmResponse, std::string> parse_chat_response(WireProtocol wire, std::string_view body) {
  // Starts as an error, so a value that matches no case is reported as a failure and not as an
  // empty reply.
  Result<LlmResponse, AgentError> parsed = unexpected(AgentError::other({}));
  switch (wire) {
    case WireProtocol::AnthropicMessages: parsed = anthropic::parse_response(body); break;
    case WireProtocol::GoogleGenerateContent: parsed = google::parse_response(body); break;
    case WireProtocol::HuggingFaceInference:
      return unexpected(std::string(
          "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only"));
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat:
    case WireProtocol::OllamaNative: parsed = openai::parse_response(body); break;
  }
  if (!parsed) return unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

std::optional<std::string> parse_stream_chunk(WireProtocol wire, std::string_view line) {
  switch (wire) {
    case WireProtocol::AnthropicMessages:
      // The prefix is six characters long, so the substr below stays in range; a line of exactly
      // "data: " passes and hands the event parser an empty text. Lines without the prefix carry
      // no fragment.
      if (line.size() <= 5 || !line.starts_with("data: ")) return std::nullopt;
      return anthropic::parse_stream_event(core::utf8::trim_white_space(line.substr(6)));
    case WireProtocol::GoogleGenerateContent: return google::parse_stream_chunk(line);
    case WireProtocol::HuggingFaceInference: return std::nullopt;
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat:
    case WireProtocol::OllamaNative: return openai::parse_stream_delta(line);
  }
  return std::nullopt;
}

}  // namespace verided::pellix::llm::wire_protocol
