// Fixed facts about each provider the client speaks to: the environment variables that
// hold its API key (in the order they are read) and what the provider can do. Constant
// tables; any thread.
#pragma once

#include <span>
#include <string_view>

#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::llm {

// The nine capability names, in this order.
inline constexpr std::string_view kProviderCapabilities[] = {"chat",       "streaming", "tool_calling",
                                                             "json_mode",  "vision",    "audio",
                                                             "embeddings", "reasoning", "byok"};

std::span<const std::string_view> api_key_env_vars(LlmProvider provider);
// A subset of kProviderCapabilities in its order; empty for Mistral and Cohere.
std::span<const std::string_view> capabilities(LlmProvider provider);

}  // namespace verided::pellix::llm
