// The provider table and the small records of the AI nodes.
#include "nodes/ai/types.hpp"

#include <limits>

#include "core/saturating.hpp"

namespace verided::nodes::ai {

std::string_view display_name(LlmProvider provider) {
  // Listed in enumerator order, because the cast below picks the entry by position with no range
  // check. Reordering or adding a provider means changing this list, kProviderCount and the
  // enumeration together.
  static constexpr std::array<std::string_view, kProviderCount> kNames{"OpenAI",  "Anthropic", "Google",
                                                                       "Mistral", "Cohere",    "DeepSeek"};
  return kNames[static_cast<std::size_t>(provider)];
}

namespace {

// Keeps the wire and the family name of a provider in one row, so chat_wire and chat_family_name
// cannot drift apart. Mistral, for example, gets the OpenAiChat wire and the family "OpenAI",
// while display_name still says "Mistral".
struct ChatRoute {
  llm::WireProtocol wire;
  std::string_view family;
};

// Indexed by LlmProvider.
constexpr std::array<ChatRoute, kProviderCount> kChatRoutes{{
    {llm::WireProtocol::OpenAiChat, "OpenAI"},
    {llm::WireProtocol::AnthropicMessages, "Anthropic"},
    {llm::WireProtocol::GoogleGenerateContent, "Google"},
    {llm::WireProtocol::OpenAiChat, "OpenAI"},
    {llm::WireProtocol::OpenAiChat, "OpenAI"},
    {llm::WireProtocol::OpenAiChat, "OpenAI"},
}};

}  // namespace

llm::WireProtocol chat_wire(LlmProvider provider) { return kChatRoutes[static_cast<std::size_t>(provider)].wire; }

std::string_view chat_family_name(LlmProvider provider) {
  return kChatRoutes[static_cast<std::size_t>(provider)].family;
}

// Accepts null so that the result of a find can be passed straight in, as from_usage_json does
// below; an absent member then counts as 0 without a check by the caller.
std::int64_t usage_count(const core::json::Json* member) {
  if (member == nullptr) return 0;
  if (const std::int64_t* n = member->if_int()) return *n;
  return 0;
}

NodeTokenUsage NodeTokenUsage::from_usage_json(const core::json::Json& usage) {
  // Any other kind of JSON, null included, yields three zeros before a member is looked up.
  if (!usage.is_object()) return {};
  return {usage_count(usage.find("prompt_tokens")), usage_count(usage.find("completion_tokens")),
          usage_count(usage.find("total_tokens"))};
}

// With prompt 7 and completion 5 the total is 12; with prompt at the 64-bit maximum and completion
// 1 the total stays at that maximum.
NodeTokenUsage NodeTokenUsage::from_counts(std::int64_t prompt, std::int64_t completion) {
  return {prompt, completion, core::saturating_add(prompt, completion)};
}

core::Value NodeTokenUsage::to_value() const {
  return core::ValueMap{
      {"completion_tokens", completion_tokens}, {"prompt_tokens", prompt_tokens}, {"total_tokens", total_tokens}};
}

core::Value chat_message_to_value(std::string_view role, std::string_view content) {
  return core::ValueMap{{"content", core::Value::from_str(content)}, {"role", core::Value::from_str(role)}};
}

core::Value tool_call_to_value(std::string_view id, std::string_view function_name, std::string_view arguments) {
  return core::ValueMap{{"arguments", core::Value::from_str(arguments)},
                        {"function_name", core::Value::from_str(function_name)},
                        {"id", core::Value::from_str(id)}};
}

const ProviderBaseUrls& default_provider_base_urls() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const ProviderBaseUrls kUrls{
      "https://api.openai.com/v1",  "https://api.anthropic.com/v1", "https://generativelanguage.googleapis.com/v1beta",
      "https://api.mistral.ai/v1", "https://api.cohere.ai/v1",     "https://api.deepseek.com",
  };
  return kUrls;
}

}  // namespace verided::nodes::ai
