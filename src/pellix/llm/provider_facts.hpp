// Fixed facts about each provider the client speaks to, one row per provider: its display
// name and its lower-case label, its default base URL, the wire family of its provider
// road, the environment variables that hold its API key (in the order they are read), what
// it can do, how it is asked for embeddings, whether it lists its models, and the hosted
// preset an explicit key builds for it. Every per-provider choice of the client reads a
// row, so a new provider is one row. Constant tables; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/wire_protocol.hpp"

namespace verided::pellix::llm {

struct LlmDeployment;

// The nine capability names, in this order.
inline constexpr std::string_view kProviderCapabilities[] = {"chat",       "streaming", "tool_calling",
                                                             "json_mode",  "vision",    "audio",
                                                             "embeddings", "reasoning", "byok"};

// Anthropic, Google and Ollama have their own wire; every other provider speaks the OpenAI
// one.
enum class ProviderFamily : std::uint8_t { OpenAiCompatible, Anthropic, Google, Ollama };

// How a provider is asked for embeddings: the OpenAI form, Google's batch form, Ollama's
// native form or Hugging Face feature extraction; None when it serves none.
enum class EmbedForm : std::uint8_t { None, OpenAiCompatible, GoogleBatch, OllamaNative, FeatureExtraction };

struct ProviderFacts {
  LlmProvider provider;
  std::string_view name;      // "OpenAI", "Anthropic", ...
  std::string_view label;     // "openai", "anthropic", ...: the label of events and metrics
  std::string_view base_url;  // the default, without a trailing slash
  ProviderFamily family;
  std::span<const std::string_view> key_variables;
  std::span<const std::string_view> capabilities;
  EmbedForm embed;
  bool lists_models;
  // The hosted preset an explicit key is injected into; nothing for the providers that
  // take their key from the environment only.
  LlmDeployment (*keyed_preset)(std::string_view key);
};

// The row of `provider`.
const ProviderFacts& provider_facts(LlmProvider provider);

std::span<const std::string_view> api_key_env_vars(LlmProvider provider);
// A subset of kProviderCapabilities in its order; empty for Mistral and Cohere.
std::span<const std::string_view> capabilities(LlmProvider provider);

// The wire protocol a provider road of the family speaks: openai_chat,
// anthropic_messages, google_generate_content or ollama_native.
WireProtocol wire_of(ProviderFamily family);

}  // namespace verided::pellix::llm
