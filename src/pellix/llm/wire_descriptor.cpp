/*
 * Looks up fixed descriptor names in a table and converts plain protocols to descriptors by
 * number, so both conversions depend on enumerator order.
 */
#include "pellix/llm/wire_descriptor.hpp"

#include <array>

namespace verided::pellix::llm {

namespace {

// Indexed by enumerator value, so the entries keep the enum's order: BedrockClaude is 8 and reads
// the ninth name.
constexpr std::array<std::string_view, kWireDescriptorCount> kNames = {
    "openai_chat",     "anthropic_messages", "google_generate_content", "cohere_generate",
    "mistral_chat",    "ollama_native",      "huggingface_inference",   "azure_openai",
    "bedrock_claude",  "bedrock_llama",      "bedrock_titan",           "bedrock_mistral",
    "bedrock_cohere",  "vertex_claude",      "vertex_gemini",           "vertex_maas",
    "vertex_endpoint",
};

}  // namespace

std::string_view name(WireDescriptor descriptor) {
  return kNames[static_cast<std::size_t>(descriptor)];
}

bool is_endpoint_bound(WireDescriptor descriptor) {
  return descriptor == WireDescriptor::VertexEndpoint;
}

// Holds only while WireProtocol numbers its values as the leading descriptors are numbered.
WireDescriptor descriptor_of(WireProtocol wire) {
  return static_cast<WireDescriptor>(static_cast<std::uint8_t>(wire));
}

}  // namespace verided::pellix::llm
