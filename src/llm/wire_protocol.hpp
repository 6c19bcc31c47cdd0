// The request and response dialects the LLM wire speaks; each keys one row of the codec
// table. Plain enumeration; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace verided::llm {

enum class WireProtocol : std::uint8_t {
  OpenAiChat = 0,
  AnthropicMessages = 1,
  GoogleGenerateContent = 2,
  CohereGenerate = 3,
  MistralChat = 4,
  OllamaNative = 5,
  HuggingFaceInference = 6,
};
inline constexpr std::size_t kWireProtocolCount = 7;

// The kind string: "openai_chat", "anthropic_messages", "google_generate_content",
// "cohere_generate", "mistral_chat", "ollama_native", "huggingface_inference".
std::string_view to_string(WireProtocol wire);

}  // namespace verided::llm
