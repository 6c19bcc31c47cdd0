/*
 * Answers questions about a provider from one table built at compile time. A provider's enum value
 * is the index of its row, and a static_assert holds the rows to that order, so a lookup is a
 * plain array access with no search. A row names its family, and a second small table maps the
 * family to a wire protocol.
 */
#include "pellix/llm/provider_facts.hpp"

#include <array>
#include <cstddef>

#include "pellix/llm/deployment.hpp"

namespace verided::pellix::llm {

namespace {

// The rows keep spans, which do not own their elements, so the key and capability lists are named
// constants that last as long as the program.
constexpr std::string_view kFactsOpenAiKeys[] = {"OPENAI_API_KEY"};
constexpr std::string_view kFactsAnthropicKeys[] = {"ANTHROPIC_API_KEY"};
// GOOGLE_API_KEY stands first and so comes before GEMINI_API_KEY for a reader that follows the
// order.
constexpr std::string_view kFactsGoogleKeys[] = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
constexpr std::string_view kFactsMistralKeys[] = {"MISTRAL_API_KEY"};
constexpr std::string_view kFactsCohereKeys[] = {"COHERE_API_KEY"};
constexpr std::string_view kFactsOllamaKeys[] = {"OLLAMA_API_KEY"};
constexpr std::string_view kFactsHuggingFaceKeys[] = {"HUGGINGFACE_API_KEY"};
constexpr std::string_view kFactsPerplexityKeys[] = {"PERPLEXITY_API_KEY"};
constexpr std::string_view kFactsDockerKeys[] = {"DOCKER_MODEL_RUNNER_KEY"};
constexpr std::string_view kFactsDeepSeekKeys[] = {"DEEPSEEK_API_KEY"};

// Each capability list keeps the order of kProviderCapabilities, here leaving out "vision" and
// "audio"; a new name belongs at its place in that order, not at the end.
constexpr std::string_view kFactsOpenAiCaps[] = {"chat",      "streaming",  "tool_calling", "json_mode",
                                                 "embeddings", "reasoning", "byok"};
// Shared by the Anthropic and Google rows, so a change here alters both.
constexpr std::string_view kFactsVisionCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "vision", "byok"};
constexpr std::string_view kFactsOllamaCaps[] = {"chat", "streaming", "embeddings", "byok"};
constexpr std::string_view kFactsEmbeddingCaps[] = {"embeddings"};
// Shared by the Perplexity and Docker rows.
constexpr std::string_view kFactsChatCaps[] = {"chat", "streaming", "byok"};
constexpr std::string_view kFactsDeepSeekCaps[] = {"chat", "streaming", "tool_calling", "json_mode", "byok"};

using F = ProviderFamily;
using E = EmbedForm;
using P = LlmProvider;

// In LlmProvider order; the row of a provider is found by its value.
constexpr std::array<ProviderFacts, kProviderCount> kProviders = {{
    {P::OpenAI, "OpenAI", "openai", "https://api.openai.com/v1", F::OpenAiCompatible, kFactsOpenAiKeys,
     kFactsOpenAiCaps, E::OpenAiCompatible, true, LlmDeployment::openai_with_key},
    {P::Anthropic, "Anthropic", "anthropic", "https://api.anthropic.com/v1", F::Anthropic, kFactsAnthropicKeys,
     kFactsVisionCaps, E::None, false, LlmDeployment::anthropic_with_key},
    {P::Google, "Google", "google", "https://generativelanguage.googleapis.com/v1beta", F::Google, kFactsGoogleKeys,
     kFactsVisionCaps, E::GoogleBatch, false, LlmDeployment::google_with_key},
    {P::Mistral, "Mistral", "mistral", "https://api.mistral.ai/v1", F::OpenAiCompatible, kFactsMistralKeys, {},
     E::OpenAiCompatible, true, nullptr},
    {P::Cohere, "Cohere", "cohere", "https://api.cohere.com/v2", F::OpenAiCompatible, kFactsCohereKeys, {},
     E::OpenAiCompatible, false, nullptr},
    {P::Ollama, "Ollama", "ollama", "http://localhost:11434/v1", F::Ollama, kFactsOllamaKeys,
     kFactsOllamaCaps, E::OllamaNative, true, nullptr},
    {P::HuggingFace, "HuggingFace", "huggingface", "https://api-inference.huggingface.co", F::OpenAiCompatible,
     kFactsHuggingFaceKeys, kFactsEmbeddingCaps, E::FeatureExtraction, false, nullptr},
    {P::Perplexity, "Perplexity", "perplexity", "https://api.perplexity.ai", F::OpenAiCompatible,
     kFactsPerplexityKeys, kFactsChatCaps, E::None, true, nullptr},
    {P::Docker, "Docker", "docker", "http://localhost:12434/engines/llama.cpp/v1", F::OpenAiCompatible,
     kFactsDockerKeys, kFactsChatCaps, E::None, true, nullptr},
    {P::DeepSeek, "DeepSeek", "deepseek", "https://api.deepseek.com", F::OpenAiCompatible, kFactsDeepSeekKeys,
     kFactsDeepSeekCaps, E::None, true, nullptr},
}};

// Also catches a missing row. Were kProviderCount 11 with ten rows written, the row at index 10
// would be zero-filled and its provider would be 0, not 10.
constexpr bool rows_in_provider_order() {
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    if (static_cast<std::size_t>(kProviders[i].provider) != i) return false;
  }
  return true;
}
// Turns a misplaced row into a build error; otherwise provider_facts would return another
// provider's URL and key variables.
static_assert(rows_in_provider_order(), "the provider rows follow LlmProvider");

// Indexed by ProviderFamily.
constexpr std::array<WireProtocol, 4> kFamilyWires = {WireProtocol::OpenAiChat, WireProtocol::AnthropicMessages,
                                                      WireProtocol::GoogleGenerateContent, WireProtocol::OllamaNative};

}  // namespace

// The index is not range-checked, so the value must be a real enumerator, not an arbitrary number
// cast to the enum. The reference stays valid for the whole program.
const ProviderFacts& provider_facts(LlmProvider provider) { return kProviders[static_cast<std::size_t>(provider)]; }

std::span<const std::string_view> api_key_env_vars(LlmProvider provider) {
  return provider_facts(provider).key_variables;
}

// Mistral and Cohere have an empty list in their rows, which means that no capabilities are
// recorded, not that the lookup failed.
std::span<const std::string_view> capabilities(LlmProvider provider) { return provider_facts(provider).capabilities; }

// DeepSeek's family, OpenAiCompatible, is 0 and so gives OpenAiChat. A new family needs its wire
// at the matching position in kFamilyWires; the static_assert above covers only the provider rows.
WireProtocol wire_of(ProviderFamily family) { return kFamilyWires[static_cast<std::size_t>(family)]; }

}  // namespace verided::pellix::llm
