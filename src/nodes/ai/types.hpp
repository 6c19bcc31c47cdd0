// The records the AI nodes share: the provider enumeration with its display texts and the
// wire protocol each is asked in, one chat message and a tool call (the plain chat form of
// the LLM wire), the token-usage triple and the table of provider base URLs (which tests
// replace to reach fake providers on loopback). Plain values; safe to share
// read-only between threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/value.hpp"
#include "llm/plain_chat.hpp"
#include "llm/wire_protocol.hpp"

namespace verided::nodes::ai {

// The six providers, in their fixed order (tables indexed by provider follow it).
enum class LlmProvider : std::uint8_t { OpenAI, Anthropic, Google, Mistral, Cohere, DeepSeek };

inline constexpr std::size_t kProviderCount = 6;

// "OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "DeepSeek".
std::string_view display_name(LlmProvider provider);

// How a provider is asked for a chat completion: the wire protocol of its family and the
// family's name in the node's texts ("OpenAI" for every OpenAI-compatible provider,
// "Anthropic", "Google").
llm::WireProtocol chat_wire(LlmProvider provider);
std::string_view chat_family_name(LlmProvider provider);

using ChatMessage = llm::PlainMessage;
using LlmToolCall = llm::PlainToolCall;

// Token counts of one reply; 0 when the provider did not say.
struct NodeTokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;

  // Reads the OpenAI usage shape; members that are not integers fitting 64 signed bits
  // count as 0, and the total is taken as given.
  static NodeTokenUsage from_usage_json(const core::json::Json& usage);
  // Prompt and completion as given, the total their sum, saturating at the ends of the
  // range rather than wrapping.
  static NodeTokenUsage from_counts(std::int64_t prompt, std::int64_t completion);
  core::Value to_value() const;
};

// A JSON integer member as a signed 64-bit count: 0 when absent, fractional, too large or
// not a number.
std::int64_t usage_count(const core::json::Json* member);

// {"role", "content"} as Strings.
core::Value chat_message_to_value(std::string_view role, std::string_view content);
// {"id", "function_name", "arguments"} as Strings.
core::Value tool_call_to_value(std::string_view id, std::string_view function_name, std::string_view arguments);

// The base URL of each provider, indexed by LlmProvider, without a trailing slash.
using ProviderBaseUrls = std::array<std::string, kProviderCount>;

// The vendors' public endpoints, compiled in; nothing in the environment moves them.
const ProviderBaseUrls& default_provider_base_urls();

}  // namespace verided::nodes::ai

// Writes the display text as it is: width and fill requests are ignored.
template <>
struct fmt::formatter<verided::nodes::ai::LlmProvider> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Context>
  auto format(verided::nodes::ai::LlmProvider provider, Context& ctx) const {
    const std::string_view text = verided::nodes::ai::display_name(provider);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
