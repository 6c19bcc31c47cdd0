#include "pellix/llm/chat_records.hpp"

#include <array>

namespace verided::pellix::llm {

namespace {
constexpr std::array<std::string_view, kProviderCount> kProviderNames = {
    "OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "Ollama", "HuggingFace", "Perplexity", "Docker", "DeepSeek",
};
}  // namespace

std::string_view to_string(LlmProvider provider) { return kProviderNames[static_cast<std::size_t>(provider)]; }

std::string_view debug_name(LlmProvider provider) {
  return provider == LlmProvider::OpenAI ? std::string_view("OpenAi") : to_string(provider);
}

}  // namespace verided::pellix::llm
