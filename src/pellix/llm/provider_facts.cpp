#include "pellix/llm/provider_facts.hpp"

namespace verided::pellix::llm {

namespace {

constexpr std::string_view kFactsOpenAiKeys[] = {"OPENAI_API_KEY"};
constexpr std::string_view kFactsAnthropicKeys[] = {"ANTHROPIC_API_KEY"};
constexpr std::string_view kFactsGoogleKeys[] = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
constexpr std::string_view kFactsMistralKeys[] = {"MISTRAL_API_KEY"};
constexpr std::string_view kFactsCohereKeys[] = {"COHERE_API_KEY"};
constexpr std::string_view kFactsOllamaKeys[] = {"OLLAMA_API_KEY"};
constexpr std::string_view kFactsHuggingFaceKeys[] = {"HUGGINGFACE_API_KEY"};
constexpr std::string_view kFactsPerplexityKeys[] = {"PERPLEXITY_API_KEY"};
constexpr std::string_view kFactsDockerKeys[] = {"DOCKER_MODEL_RUNNER_KEY"};
constexpr std::string_view kFactsDeepSeekKeys[] = {"DEEPSEEK_API_KEY"};

constexpr std::string_view kFactsOpenAiCaps[] = {"chat",      "streaming",  "tool_calling", "json_mode",
                                                 "embeddings", "reasoning", "byok"};
constexpr std::string_view kFactsVisionCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "vision", "byok"};
constexpr std::string_view kFactsOllamaCaps[] = {"chat", "streaming", "embeddings", "byok"};
constexpr std::string_view kFactsEmbeddingCaps[] = {"embeddings"};
constexpr std::string_view kFactsChatCaps[] = {"chat", "streaming", "byok"};
constexpr std::string_view kFactsDeepSeekCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "byok"};

}  // namespace

std::span<const std::string_view> api_key_env_vars(LlmProvider provider) {
  switch (provider) {
    case LlmProvider::OpenAI: return kFactsOpenAiKeys;
    case LlmProvider::Anthropic: return kFactsAnthropicKeys;
    case LlmProvider::Google: return kFactsGoogleKeys;
    case LlmProvider::Mistral: return kFactsMistralKeys;
    case LlmProvider::Cohere: return kFactsCohereKeys;
    case LlmProvider::Ollama: return kFactsOllamaKeys;
    case LlmProvider::HuggingFace: return kFactsHuggingFaceKeys;
    case LlmProvider::Perplexity: return kFactsPerplexityKeys;
    case LlmProvider::Docker: return kFactsDockerKeys;
    case LlmProvider::DeepSeek: return kFactsDeepSeekKeys;
  }
  return {};
}

std::span<const std::string_view> capabilities(LlmProvider provider) {
  switch (provider) {
    case LlmProvider::OpenAI: return kFactsOpenAiCaps;
    case LlmProvider::Anthropic:
    case LlmProvider::Google: return kFactsVisionCaps;
    case LlmProvider::Mistral:
    case LlmProvider::Cohere: return {};
    case LlmProvider::Ollama: return kFactsOllamaCaps;
    case LlmProvider::HuggingFace: return kFactsEmbeddingCaps;
    case LlmProvider::Perplexity:
    case LlmProvider::Docker: return kFactsChatCaps;
    case LlmProvider::DeepSeek: return kFactsDeepSeekCaps;
  }
  return {};
}

}  // namespace verided::pellix::llm
