// Embeddings: one vector of 64-bit floats per text, from one request to the provider asked
// for by name (no detection, no override, no deployment road), with the chat road's gate,
// key and base-URL checks, retries and time-out. Vectors come back in input order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::llm {

class LlmClient;

struct EmbedOptions {
  LlmProvider provider = LlmProvider::OpenAI;
  std::optional<std::string> model;  // the provider's default when absent
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::uint32_t> dimensions;  // OpenAI-compatible and Google forms only
  std::optional<std::string> user;          // OpenAI-compatible form only
};

using Embeddings = std::vector<std::vector<double>>;

// The provider an embedding caller names, compared after ASCII lower-casing: the lower-case
// display names, with "gemini" for Google and "hf" for HuggingFace. Nothing for any other.
std::optional<LlmProvider> embedding_provider_named(std::string_view name);

async::Task<Result<Embeddings, LlmClientError>> embed(std::shared_ptr<const LlmClient> client,
                                                      std::vector<std::string> texts, EmbedOptions options);

}  // namespace verided::pellix::llm
