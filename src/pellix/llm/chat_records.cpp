/*
 * Gives providers their display and debug names, taking the display name from the provider facts
 * table.
 */
#include "pellix/llm/chat_records.hpp"

#include "pellix/llm/provider_facts.hpp"

namespace verided::pellix::llm {


std::string_view to_string(LlmProvider provider) { return provider_facts(provider).name; }

std::string_view debug_name(LlmProvider provider) {
  return provider == LlmProvider::OpenAI ? std::string_view("OpenAi") : to_string(provider);
}

}  // namespace verided::pellix::llm
