// Composition of one routed chat call: the URL, headers and JSON body of the chosen road,
// written by the provider codecs, and what the attempt loop and the decoder need to know
// about the road. Composition refuses nothing: every refusal was made while routing.
#pragma once

#include <cstdint>
#include <variant>

#include "core/json/json.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/dispatch.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "pellix/llm/routing.hpp"

namespace verided::pellix::llm {

// How a success reply of the road is decoded.
struct DecodeRoad {
  // Provider roads: the provider (OpenAI alone has its usage judged); deployment roads: the
  // wire protocol.
  std::variant<LlmProvider, WireProtocol> by;
  ProviderFamily family = ProviderFamily::OpenAiCompatible;  // provider roads
};

struct ComposedCall {
  ComposedRequest request;
  DispatchRoad road;
  DecodeRoad decode;
};

// The URL and headers of a provider road's chat call, streaming or not; the body is left
// to the caller. The URL and the credential's place follow the family's row.
ComposedRequest provider_request(const ProviderRoute& road, const LlmRequest& request, bool streaming);

// What a streaming body of the family adds: nothing (Google streams by its URL), "stream"
// (Anthropic, Ollama), or "stream" with the usage option when the client asks for it.
enum class ProviderStreamMark : std::uint8_t { None, Stream, StreamAndUsage };
ProviderStreamMark stream_mark(ProviderFamily family);

// The chat body of a provider road: the codec of the family's wire protocol, with the
// reasoning form decided from the model name. Every OpenAI-compatible provider (Docker
// Model Runner too) takes the OpenAI body, since the road posts it to "/chat/completions";
// Ollama takes its native body at "{root}/api/chat".
core::json::Json provider_body(ProviderFamily family, const LlmRequest& request);

// The chat body of a deployment by its wire protocol: the Anthropic variants by route,
// "stream" set for streaming on the plain routes, and a temperature at or below the
// model's floor left out.
core::json::Json chat_body(WireProtocol wire, const LlmRequest& request, RouteFamily route,
                           const ResolvedModel& model, bool streaming);

// The call as it goes over the wire; a provider road draws its request id here, after the
// body is built.
ComposedCall compose_call(const LlmRequest& request, const Route& route);

}  // namespace verided::pellix::llm
