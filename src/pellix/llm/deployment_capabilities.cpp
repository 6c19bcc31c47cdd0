/*
 * Answers capability questions from a fixed compile-time table that pairs each known preset name
 * with one of a few shared feature sets. A lookup walks the table and copies out the set of the
 * matching row, so presets that behave alike share a constant. Nothing is allocated or changed at
 * run time.
 */
#include "pellix/llm/deployment_capabilities.hpp"

#include <array>

namespace verided::pellix::llm {

namespace {

struct CapabilityRow {
  // Views a string literal from the table below, so it stays valid for the whole program.
  std::string_view preset;
  DeploymentCapabilities caps;
};

// These initialisers are positional, in the field order tools, vision, batch, caching, audio.
// Reordering the struct's fields would silently change what every constant here means.
constexpr DeploymentCapabilities kCapsAll{true, true, true, true, true};
constexpr DeploymentCapabilities kCapsAnthropic{true, true, true, true, false};
// Everything but batch: the third flag is the false one.
constexpr DeploymentCapabilities kCapsGoogle{true, true, false, true, true};
constexpr DeploymentCapabilities kCapsVertexClaude{true, true, false, true, false};
constexpr DeploymentCapabilities kCapsToolsVision{true, true, false, false, false};
constexpr DeploymentCapabilities kCapsToolsBatch{true, false, true, false, false};
constexpr DeploymentCapabilities kCapsTools{true, false, false, false, false};

constexpr std::array kCapabilityRows{
    CapabilityRow{"openai", kCapsAll},
    CapabilityRow{"openai_from_env", kCapsAll},
    CapabilityRow{"openai_compatible", kCapsAll},
    CapabilityRow{"azure_openai", kCapsAll},
    CapabilityRow{"anthropic", kCapsAnthropic},
    CapabilityRow{"anthropic_from_env", kCapsAnthropic},
    CapabilityRow{"anthropic_compatible", kCapsAnthropic},
    CapabilityRow{"bedrock_claude", kCapsAnthropic},
    CapabilityRow{"google", kCapsGoogle},
    CapabilityRow{"google_from_env", kCapsGoogle},
    CapabilityRow{"vertex_gemini", kCapsGoogle},
    CapabilityRow{"vertex_claude", kCapsVertexClaude},
    CapabilityRow{"groq", kCapsToolsVision},
    CapabilityRow{"groq_from_env", kCapsToolsVision},
    CapabilityRow{"ollama", kCapsToolsVision},
    CapabilityRow{"ollama_default", kCapsToolsVision},
    CapabilityRow{"mistral", kCapsToolsVision},
    CapabilityRow{"mistral_from_env", kCapsToolsVision},
    CapabilityRow{"bedrock_llama", kCapsToolsBatch},
    CapabilityRow{"bedrock_titan", kCapsToolsBatch},
    CapabilityRow{"bedrock_mistral", kCapsToolsBatch},
    CapabilityRow{"bedrock_cohere", kCapsToolsBatch},
    CapabilityRow{"vertex_maas", kCapsTools},
    CapabilityRow{"vertex_llama", kCapsTools},
    CapabilityRow{"vertex_mistral", kCapsTools},
    CapabilityRow{"cohere", kCapsTools},
    CapabilityRow{"cohere_from_env", kCapsTools},
    CapabilityRow{"huggingface_chat", kCapsTools},
};

}  // namespace

DeploymentCapabilities capabilities_of_preset(std::string_view preset_name) {
  for (const CapabilityRow& row : kCapabilityRows) {
    // Whole-string comparison, so "openai_from_env" needs its own row and does not match through
    // "openai".
    if (row.preset == preset_name) return row.caps;
  }
  // Value initialisation leaves every flag at its false default, which is how an unlisted name
  // ends up with no features.
  return {};
}

}  // namespace verided::pellix::llm
