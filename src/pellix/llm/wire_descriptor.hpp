// The wire-protocol descriptors of deployments: which request and response dialect, and
// which hosting of it, a deployment speaks. The name identifies the protocol in diagnostics
// and in a deployment's representation. The first seven are the plain wire protocols in
// their order; the rest are the cloud-hosted forms. Constant data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

enum class WireDescriptor : std::uint8_t {
  OpenAiChat,
  AnthropicMessages,
  GoogleGenerateContent,
  CohereGenerate,
  MistralChat,
  OllamaNative,
  HuggingFaceInference,
  AzureOpenAi,
  BedrockClaude,
  BedrockLlama,
  BedrockTitan,
  BedrockMistral,
  BedrockCohere,
  VertexClaude,
  VertexGemini,
  VertexMaas,  // also the Llama and Mistral model-garden deployments
  VertexEndpoint,
};
inline constexpr std::size_t kWireDescriptorCount = 17;

// The fixed lower-case snake_case name ("bedrock_llama", "vertex_maas").
std::string_view name(WireDescriptor descriptor);
// True only for vertex_endpoint, whose deployment is bound to one endpoint's model.
bool is_endpoint_bound(WireDescriptor descriptor);
// The descriptor of a plain wire protocol (same name as its kind string).
WireDescriptor descriptor_of(WireProtocol wire);

}  // namespace verided::pellix::llm
